#include "methods/method_table.h"

namespace nptarvik6::methods {

const std::array<MethodEntry, kMethodCount>& MethodTable() {
  static constexpr std::array<MethodEntry, kMethodCount> kTable{{
      {"sWrite", sWrite},
      {"sRead", sRead},
      {"FindPort", FindPort},
      {"FindPort_2", FindPort_2},
      {"YWrite", YWrite},
      {"YRead", YRead},
      {"GetID_1", GetID_1},
      {"GetID_2", GetID_2},
      {"GetVersion", GetVersion},
      {"sWrite_2", sWrite_2},
      {"SetReadPassword", SetReadPassword},
      {"SetWritePassword", SetWritePassword},
      {"YWriteString", YWriteString},
      {"YReadString", YReadString},
      {"GetBuf", GetBuf},
      {"SetBuf", SetBuf},
      {"SetCal_2", SetCal_2},
      {"Cal", Cal},
      {"EncString", EncString},
      {"DecString", DecString},
      {"sWriteEx", sWriteEx},
      {"sWrite_2Ex", sWrite_2Ex},
      {"GetEncBuf", GetEncBuf},
      {"SetEncBuf", SetEncBuf},
      {"FindPort_3", FindPort_3},
      {"sWriteEx_New", sWriteEx_New},
      {"sWrite_2Ex_New", sWrite_2Ex_New},
      {"SetCal_New", SetCal_New},
      {"Cal_New", Cal_New},
      {"EncString_New", EncString_New},
      {"GetVersionEx", GetVersionEx},
      {"ReSet", ReSet},
  }};
  return kTable;
}

}  // namespace nptarvik6::methods
