// What one call costs on its way through the bridge, layer by layer, against
// one virtual key:
//
//   plugin_invoke   the scriptable object's invoke hook, as an engine calls it
//   headless_host   the same call through Browser::Call (the engine's side of
//                   an NPAPI call: lookups, argument copies, result release)
//   key_port        KeyPort::Answer on the message text: JSON parsing and
//                   writing around the very same method wrapper
//   bridge_process  the framed message through pipes to a running
//                   nptarvik6-bridge-virtual and its framed answer back, the
//                   two processes wherever the scheduler puts them, as a
//                   browser and its host are
//   bridge_process_one_cpu
//                   the same with both processes held on one processor, so
//                   that no call waits for the other processor to wake up
//
// key_port minus plugin_invoke is the JSON cost; bridge_process_one_cpu minus
// key_port is what the pipes and the switches between the processes cost
// (host_cpu_us is the host's share, the CPU column ours); bridge_process
// minus bridge_process_one_cpu is waking a process on another processor,
// which on a virtual machine can cost more than all the rest. Each iteration
// checks what came back: the byte or version a factory-new key gives and
// LastError 0, so a figure never stands for a call that did something else.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_binding.h"
#include "bench_main.h"
#include "bridge/native_host/key_port.h"
#include "bridge/native_host/serve.h"
#include "device/status.h"
#include "headless_browser/browser.h"
#include "platform/system_binding.h"

extern char** environ;

namespace nptarvik6::bench {
namespace {

using headless::ScriptValue;
using Json = nlohmann::json;

// The byte every layer's data buffer holds at index 0 before GetBuf(0) reads
// it: not the 0 a new object starts with, so a read of the wrong object or
// index shows.
constexpr int kByte = 42;
// What the default virtual key answers to GetVersion.
constexpr int kVersion = 1;

struct Call {
  std::string name;    // the benchmark's first part
  std::string method;  // the script method
  bool takes_path;     // GetVersion(path); otherwise GetBuf(0)
  int expected;        // the result
};

const std::vector<Call>& Calls() {
  static const std::vector<Call> calls{{"GetBuf(0)", "GetBuf", false, kByte},
                                       {"GetVersion(path)", "GetVersion", true, kVersion}};
  return calls;
}

std::vector<ScriptValue> Arguments(const BenchPage& page, const Call& call) {
  if (call.takes_path) return {ScriptValue::String(page.path)};
  return {ScriptValue::Number(0)};
}

std::string Message(int id, std::string_view method, Json arguments) {
  return Json{{"id", id}, {"call", method}, {"args", std::move(arguments)}}.dump();
}

// A call's message body; the path is the one the port's own FindPort gave.
std::string CallMessage(const Call& call, const std::string& path) {
  return Message(1, call.method, call.takes_path ? Json::array({path}) : Json::array({0}));
}

// The text an answer gives as its result; empty when it gives none.
std::string TextResult(const std::string& answer) {
  const Json parsed = Json::parse(answer, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("result") || !parsed["result"].is_string()) {
    return {};
  }
  return parsed["result"].get<std::string>();
}

// Empty when `answer` is the call's answer with `expected` and LastError 0;
// otherwise what is wrong.
std::string Judge(const std::string& answer, int expected) {
  const Json parsed = Json::parse(answer, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("LastError") || parsed["LastError"] != kStatusOk ||
      !parsed.contains("result") || parsed["result"] != expected) {
    return "unexpected answer " + answer + " (expected result " + std::to_string(expected) + ")";
  }
  return {};
}

// The host process as a browser starts it: our extension's origin as its
// argument, framed messages on its standard input and output.
class HostProcess {
 public:
  ~HostProcess() { Stop(); }

  bool Start(std::string& error) {
    int to_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) {
      error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    to_ = to_child[1];
    int from_child[2];
    if (pipe2(from_child, O_CLOEXEC) != 0) {
      close(to_child[0]);
      error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    from_ = from_child[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    const std::string program = NPTARVIK6_BRIDGE_HOST;
    const std::string origin(bridge::kChromiumOrigin);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(origin.c_str()),
                            nullptr};
    const int failure =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    if (failure != 0) {
      pid_ = -1;
      error = program + ": " + std::strerror(failure);
      return false;
    }
    return true;
  }

  // Sends one framed message (one write, as a browser writes it) and reads
  // the framed answer; false when the host ended or the pipe failed.
  bool Exchange(const std::string& framed, std::string& answer) {
    if (!WriteAll(framed.data(), framed.size())) return false;
    uint32_t length = 0;
    if (!ReadAll(&length, sizeof length)) return false;
    answer.resize(length);
    return ReadAll(answer.data(), length);
  }

  // The host's time on a processor so far in nanoseconds, from the
  // scheduler's own books (exact, unlike the tick counts of getrusage);
  // nullopt where the kernel keeps none.
  std::optional<double> CpuNanoseconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/schedstat");
    double nanoseconds = 0;
    if (pid_ <= 0 || !(stat >> nanoseconds)) return std::nullopt;
    return nanoseconds;
  }

  // Closes the port as a browser does; the host's exit status, or -1.
  int Stop() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    to_ = from_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, 0);
    pid_ = -1;
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t written = write(to_, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      data += written;
      size -= static_cast<size_t>(written);
    }
    return true;
  }

  bool ReadAll(void* buffer, size_t size) {
    auto* data = static_cast<char*>(buffer);
    while (size > 0) {
      const ssize_t got = read(from_, data, size);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      data += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

std::string Frame(std::string_view body) {
  const auto length = static_cast<uint32_t>(body.size());
  std::string framed(sizeof length, '\0');
  std::memcpy(framed.data(), &length, sizeof length);
  return framed.append(body);
}

// How often the plug-in's lock was taken per iteration since `before`: an
// exact count, so a layer that took it more often than the others shows.
void CountLocks(benchmark::State& state, uint64_t before) {
  if (state.iterations() == 0) return;
  state.counters["locks_per_call"] =
      static_cast<double>(LockAcquisitions() - before) / static_cast<double>(state.iterations());
}

void PluginInvoke(benchmark::State& state, const Call& call) {
  if (!ChooseLock(state, LockKind::kFree)) return;
  BenchPage& page = ThePage();
  const NPIdentifier method = page.browser.table().getstringidentifier(call.method.c_str());
  const std::vector<ScriptValue> arguments = Arguments(page, call);
  const NPVariant argument = LentVariant(arguments.front());
  NPObject* object = page.key.object;
  const uint64_t locks = LockAcquisitions();
  for (auto _ : state) {
    NPVariant result{};
    const bool ok = object->_class->invoke(object, method, &argument, 1, &result);
    const bool right = ok && result.type == NPVariantType_Int32 &&
                       result.value.intValue == call.expected && page.LastError() == kStatusOk;
    page.browser.table().releasevariantvalue(&result);
    if (!right) {
      Fail(state, call.method + " through the invoke hook gave another result or LastError");
      break;
    }
  }
  CountLocks(state, locks);
  state.counters["LastError"] = page.LastError();
}

void HeadlessHost(benchmark::State& state, const Call& call) {
  if (!ChooseLock(state, LockKind::kFree)) return;
  BenchPage& page = ThePage();
  const std::vector<ScriptValue> arguments = Arguments(page, call);
  const uint64_t locks = LockAcquisitions();
  for (auto _ : state) {
    const headless::CallResult result = page.browser.Call(page.key, call.method, arguments);
    if (!result.ok || !result.value.is_number() || result.value.as_number() != call.expected ||
        page.LastError() != kStatusOk) {
      Fail(state, call.method + " through Browser::Call gave another result or LastError");
      break;
    }
  }
  CountLocks(state, locks);
  state.counters["LastError"] = page.LastError();
}

// A port of its own (its own buffers and LastError) on the benchmarks' bus,
// with kByte at index 0 of its data buffer and the path its FindPort gives.
struct PreparedPort {
  PreparedPort()
      : port({platform::BoundSystem().bus, platform::BoundSystem().lock},
             platform::BoundSystem().code_page) {
    std::string find = Message(1, "FindPort", Json::array({0}));
    path = TextResult(port.Answer(find));
    std::string set = Message(2, "SetBuf", Json::array({kByte, 0}));
    port.Answer(set);
  }

  bridge::KeyPort port;
  std::string path;
};

void KeyPortAnswer(benchmark::State& state, const Call& call, LockKind lock) {
  if (!ChooseLock(state, lock)) return;
  PreparedPort prepared;
  if (prepared.path.empty()) {
    Fail(state, "the port's FindPort(0) found no key");
    return;
  }
  const std::string message = CallMessage(call, prepared.path);
  // The port may wipe what it read; each call gets the message afresh, copied
  // into a buffer that keeps its capacity, as the host's reader reuses its own.
  std::string body = message;
  const std::string first = prepared.port.Answer(body);
  if (const std::string wrong = Judge(first, call.expected); !wrong.empty()) {
    Fail(state, wrong);
    return;
  }
  const uint64_t locks = LockAcquisitions();
  for (auto _ : state) {
    body.assign(message);
    if (prepared.port.Answer(body) != first) {
      Fail(state, call.method + ": KeyPort::Answer changed its answer");
      break;
    }
  }
  CountLocks(state, locks);
  state.counters["LastError"] = prepared.port.last_error();
  state.counters["request_bytes"] = static_cast<double>(message.size());
  state.counters["answer_bytes"] = static_cast<double>(first.size());
}

// Holds this thread on the processor it runs on, for as long as it lives; a
// process started meanwhile inherits the same single processor.
class OnOneCpu {
 public:
  bool Hold(std::string& error) {
    const int cpu = sched_getcpu();
    if (cpu < 0 || sched_getaffinity(0, sizeof saved_, &saved_) != 0) {
      error = std::string("cannot tell the processor: ") + std::strerror(errno);
      return false;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
      error = std::string("cannot hold to one processor: ") + std::strerror(errno);
      return false;
    }
    held_ = true;
    return true;
  }

  ~OnOneCpu() {
    if (held_) sched_setaffinity(0, sizeof saved_, &saved_);
  }

 private:
  cpu_set_t saved_{};
  bool held_ = false;
};

void BridgeProcess(benchmark::State& state, const Call& call, bool one_cpu) {
  OnOneCpu pinned;
  if (std::string error; one_cpu && !pinned.Hold(error)) {
    Fail(state, error);
    return;
  }
  HostProcess host;
  std::string error;
  if (!host.Start(error)) {
    Fail(state, error);
    return;
  }
  std::string answer;
  if (!host.Exchange(Frame(Message(1, "FindPort", Json::array({0}))), answer)) {
    Fail(state, "the host gave no answer to FindPort");
    return;
  }
  const std::string path = TextResult(answer);
  if (path.empty()) {
    Fail(state, "the host's FindPort(0) found no key: " + answer);
    return;
  }
  host.Exchange(Frame(Message(2, "SetBuf", Json::array({kByte, 0}))), answer);
  const std::string message = CallMessage(call, path);
  const std::string framed = Frame(message);
  if (!host.Exchange(framed, answer)) {
    Fail(state, "the host gave no answer to " + call.method);
    return;
  }
  const std::string first = answer;
  if (const std::string wrong = Judge(first, call.expected); !wrong.empty()) {
    Fail(state, wrong);
    return;
  }
  const std::optional<double> host_cpu_before = host.CpuNanoseconds();
  for (auto _ : state) {
    if (!host.Exchange(framed, answer) || answer != first) {
      Fail(state, call.method + ": the host ended or changed its answer");
      break;
    }
  }
  // The host's own work per call; the bench's side is the CPU column, and
  // the rest of the wall time is waiting for each other to be scheduled.
  const std::optional<double> host_cpu_after = host.CpuNanoseconds();
  if (host_cpu_before && host_cpu_after && state.iterations() > 0) {
    state.counters["host_cpu_us"] =
        (*host_cpu_after - *host_cpu_before) / 1000.0 / static_cast<double>(state.iterations());
  }
  if (const int status = host.Stop(); status != 0) {
    Fail(state, "the host exited with status " + std::to_string(status));
  }
  state.counters["LastError"] = Json::parse(first).value("LastError", -1);
  state.counters["request_bytes"] = static_cast<double>(framed.size());
  state.counters["answer_bytes"] = static_cast<double>(sizeof(uint32_t) + first.size());
}

}  // namespace
}  // namespace nptarvik6::bench

int main(int argc, char** argv) {
  using namespace nptarvik6::bench;
  // A host that dies must fail its case, not end the program on a write.
  std::signal(SIGPIPE, SIG_IGN);
  // The host gets one factory-new key, whatever this shell has set up.
  unsetenv("NPTARVIK6_VIRTUAL_SETUP");

  return RunPageBenchmarks(argc, argv, [](BenchPage& page) {
    // The plug-in object's data buffer holds kByte at index 0, as each port's does.
    page.browser.Call(page.key, "SetBuf", {ScriptValue::Number(kByte), ScriptValue::Number(0)});
    for (const Call& call : Calls()) {
      const auto add = [&call](const std::string& layer,
                               std::function<void(benchmark::State&)> body) {
        AddBenchmark(call.name + "/" + layer, std::move(body));
      };
      add("plugin_invoke", [&call](benchmark::State& state) { PluginInvoke(state, call); });
      add("headless_host", [&call](benchmark::State& state) { HeadlessHost(state, call); });
      add("key_port",
          [&call](benchmark::State& state) { KeyPortAnswer(state, call, LockKind::kFree); });
      // The host process takes the flock lock around every key exchange; so
      // does this port, so bridge_process minus key_port_flock is the process
      // and the pipes alone.
      if (call.takes_path) {
        add("key_port_flock",
            [&call](benchmark::State& state) { KeyPortAnswer(state, call, LockKind::kFlock); });
      }
      add("bridge_process",
          [&call](benchmark::State& state) { BridgeProcess(state, call, false); });
      add("bridge_process_one_cpu",
          [&call](benchmark::State& state) { BridgeProcess(state, call, true); });
    }
  });
}
