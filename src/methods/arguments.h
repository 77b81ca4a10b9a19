// The argument side of every method wrapper: the count check and the
// conversions, each writing the object's status as the method conventions say.
#pragma once

#include <cstdint>

#include "methods/conversions.h"

namespace nptarvik6::methods {

class Arguments {
 public:
  Arguments(ObjectState& state, const MethodEnvironment& environment, const NPVariant* args,
            uint32_t count)
      : state_(state), environment_(environment), args_(args), count_(count) {}

  // False, with status kStatusTooFewArguments, when fewer than `needed` came.
  bool Require(uint32_t needed) {
    if (count_ >= needed && (needed == 0 || args_ != nullptr)) return true;
    state_.last_error = kStatusTooFewArguments;
    return false;
  }

  int32_t Number(uint32_t position) const { return VariantToInt32(args_[position]); }

  // False when the text could not be converted; the status says why. Only
  // the part of the text that `bound` keeps is converted.
  bool Text(uint32_t position, AnsiText& text, TextBound bound) {
    return VariantToAnsi(state_, environment_, args_[position], text, bound);
  }

 private:
  ObjectState& state_;
  const MethodEnvironment& environment_;
  const NPVariant* args_;
  uint32_t count_;
};

}  // namespace nptarvik6::methods
