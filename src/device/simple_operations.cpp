/*
 * Runs single key commands under the key's lock, one lock hold per public call, and passes back
 * each command's status. The Ex variants pair a value write with a read of the key's answer inside
 * one hold through WriteThenRead, which is handed the write command as a function pointer. The
 * FindPort variants search the bus for a key by index or by the answer a value produces. ReSet
 * checks that a key answers before it sends its resets.
 */
#include "device/key_commands.h"
#include "device/key_operations.h"
#include "device/key_search.h"

namespace nptarvik6::device {
namespace {

// The write and its read-back share one lock hold, so no other user can replace
// the key's pending answer in between.
Status WriteThenRead(const KeyContext& key, WriteValueCommand write_value, uint32_t value,
                     uint32_t& answer, std::string_view path) {
  platform::LockScope lock(key.lock);
  // A failed write returns at once, so no read is attempted and `answer` is left as it was.
  if (const Status status = write_value(key.bus, value, path); status != kStatusOk) return status;
  return CmdReadValue(key.bus, answer, path);
}

// Number of reset commands ReSet sends when every one of them succeeds.
constexpr int kResetAttempts = 4;

}  // namespace

Status GetVersion(const KeyContext& key, int32_t& version, std::string_view path) {
  platform::LockScope lock(key.lock);
  return CmdGetVersion(key.bus, version, path);
}

Status GetVersionEx(const KeyContext& key, int32_t& version, std::string_view path) {
  platform::LockScope lock(key.lock);
  return CmdGetVersionEx(key.bus, version, path);
}

Status GetID(const KeyContext& key, uint32_t& first, uint32_t& second, std::string_view path) {
  platform::LockScope lock(key.lock);
  return CmdGetId(key.bus, first, second, path);
}

Status sRead(const KeyContext& key, uint32_t& value, std::string_view path) {
  platform::LockScope lock(key.lock);
  return CmdReadValue(key.bus, value, path);
}

Status sWrite(const KeyContext& key, uint32_t value, std::string_view path) {
  platform::LockScope lock(key.lock);
  return CmdWriteValue(key.bus, value, path);
}

Status sWrite_2(const KeyContext& key, uint32_t value, std::string_view path) {
  platform::LockScope lock(key.lock);
  return CmdWriteValue2(key.bus, value, path);
}

Status sWriteEx(const KeyContext& key, uint32_t value, uint32_t& answer, std::string_view path) {
  return WriteThenRead(key, CmdWriteValue, value, answer, path);
}

Status sWrite_2Ex(const KeyContext& key, uint32_t value, uint32_t& answer, std::string_view path) {
  return WriteThenRead(key, CmdWriteValue2, value, answer, path);
}

Status sWriteEx_New(const KeyContext& key, uint32_t value, uint32_t& answer,
                    std::string_view path) {
  return WriteThenRead(key, CmdWriteValueNew, value, answer, path);
}

Status sWrite_2Ex_New(const KeyContext& key, uint32_t value, uint32_t& answer,
                      std::string_view path) {
  return WriteThenRead(key, CmdWriteValue2New, value, answer, path);
}

Status FindPort(const KeyContext& key, int32_t index, platform::KeyPath& path) {
  platform::LockScope lock(key.lock);
  return FindKeyByIndex(key.bus, index, path);
}

Status FindPort_2(const KeyContext& key, int32_t start_index, uint32_t value, uint32_t expected,
                  platform::KeyPath& path) {
  platform::LockScope lock(key.lock);
  return FindKeyByAnswer(key.bus, start_index, value, expected, path);
}

// Differs from FindPort_2 only in the search routine it calls.
Status FindPort_3(const KeyContext& key, int32_t start_index, uint32_t value, uint32_t expected,
                  platform::KeyPath& path) {
  platform::LockScope lock(key.lock);
  return FindKeyByAnswerNew(key.bus, start_index, value, expected, path);
}

Status ReSet(const KeyContext& key, std::string_view path) {
  platform::LockScope lock(key.lock);
  // The version query makes sure a key answers before any reset is sent.
  int32_t version = 0;
  Status status = CmdGetVersion(key.bus, version, path);
  // The loop stops at the first failing command. Example: if the version query succeeds and the
  // second reset fails, two resets are sent and that failure is returned. If the version query
  // fails, no reset is sent at all.
  for (int attempt = 0; attempt < kResetAttempts && status == kStatusOk; ++attempt) {
    status = CmdReset(key.bus, path);
  }
  return status;
}

}  // namespace nptarvik6::device
