#include "grammar.h"

#include "device/key_operations.h"

namespace nptarvik6::keytool {

Grammar::Grammar(Request& request) {
  // Exactly one command per parse. Several commands bind the same Request fields (hex,
  // text_argument, newer, key_text), so only the named command's options can have filled them.
  app.require_subcommand(1);
  app.add_flag("--json", request.json, "Answer in JSON, one object per command");
  app.add_flag("--virtual", request.virtual_bus,
               "Use an in-process virtual bus instead of the attached keys (starts afresh "
               "on every run)");
  // The setup text describes the virtual bus's devices, so it is refused without --virtual.
  app.add_option("--setup", request.setup,
                 "The virtual bus's devices, e.g. \"foreign vendor=1234 product=1; key\"")
      ->needs("--virtual");

  // list and decrypt get no --key or --path: list walks every attached key, and decrypt runs
  // without one.
  list = app.add_subcommand("list", "List every attached key");
  info = KeyCommand("info", "Show a key's versions and ID", request);
  value = KeyCommand("value", "Write a value and read the key's answer", request);
  value->add_flag("--second", request.second, "Use the second value function");
  value->add_flag("--new", request.newer, "Use the new value functions");
  value->add_option("VALUE", request.value, "The value (decimal, or hex with 0x)")->required();
  reset = KeyCommand("reset", "Reset the key", request);

  read = KeyCommand("read", "Read key memory", request);
  read->add_option("ADDR", request.address, "First address")->required();
  // LEN must lie in 1..device::kYReadEnd, so a zero or oversized read is a usage error before any
  // key is touched.
  read->add_option("LEN", request.length, "How many bytes")
      ->required()
      ->check(CLI::Range(1, device::kYReadEnd));
  PasswordOptions(read, request);
  auto* text_flag = read->add_flag("--text", request.text, "Print the bytes as text");
  // --out writes raw bytes to a file, so it cannot be combined with the --text rendering.
  read->add_option("--out", request.out, "Write the bytes to this file")->excludes(text_flag);

  write = KeyCommand("write", "Write key memory", request);
  write->add_option("ADDR", request.address, "First address")->required();
  auto* hex = write->add_option("--hex", request.hex, "The bytes in hex");
  auto* text = write->add_option("--text", request.text_argument, "A text (no terminator)");
  // Kept so the caller can count whether --text was given, because an empty text leaves
  // text_argument as empty as no text at all.
  write_text = text;
  auto* file = write->add_option("--file", request.file, "The bytes of a file");
  // The three byte sources exclude one another, but none is required here, so the write command
  // itself must reject a line that gives none of them.
  hex->excludes(text, file);
  text->excludes(file);
  PasswordOptions(write, request);

  const char* warning =
      "The first pair is the key's current write password, which authorises the change. "
      "Halves on the command line can be seen by other users: prefer --password-stdin or "
      "the environment. "
      "A forgotten write password cannot be recovered.\n";
  set_read_password = KeyCommand("set-read-password", "Change the key's read password", request);
  set_read_password->footer(warning);
  set_write_password = KeyCommand("set-write-password", "Change the key's write password", request);
  set_write_password->footer(warning);
  // Both password commands take the same four halves, or the environment variables named in the
  // help. The warning footer says that the first pair authorises the change.
  for (CLI::App* command : {set_read_password, set_write_password}) {
    auto* halves = command
                       ->add_option("WRITE1 WRITE2 NEW1 NEW2", request.passwords,
                                    "Current write password, then the new password (two halves "
                                    "each); or NPTARVIK6_PASSWORD=\"WRITE1 WRITE2\" with "
                                    "NPTARVIK6_NEW_PASSWORD=\"NEW1 NEW2\"")
                       ->expected(4);
    // Reading all four halves from standard input keeps them off the command line, so the flag
    // cannot be combined with positional halves.
    command
        ->add_flag("--password-stdin", request.password_stdin,
                   "Read the four halves from one line of standard input")
        ->excludes(halves);
    command->add_flag("--yes,-y", request.yes, "Do not ask for confirmation");
  }

  set_cal = KeyCommand("set-cal", "Set the key's calculation key", request);
  set_cal->add_option("KEYHEX", request.key_text, "Up to 32 hex digits")->required();
  set_cal->add_flag("--new", request.newer, "Set the new calculation's key");
  cal = KeyCommand("cal", "Calculate one 8-byte block on the key", request);
  cal->add_option("BLOCKHEX", request.block_text, "16 hex digits")->required();
  cal->add_flag("--new", request.newer, "Use the new calculation");
  encrypt = KeyCommand("encrypt", "Encrypt a text on the key", request);
  encrypt->add_option("TEXT", request.text_argument, "The text")->required();
  encrypt->add_flag("--new", request.newer, "Use the new calculation");
  decrypt = app.add_subcommand("decrypt", "Decrypt a text in software (no key needed)");
  decrypt->add_option("HEX", request.hex, "What encrypt printed")->required();
  decrypt->add_option("KEYHEX", request.key_text, "The calculation key")->required();

  batch = app.add_subcommand(
      "batch",
      "Run commands from standard input, one a line, on one bus (with --virtual, one key "
      "memory for them all); stops at the first failing line");
}

// Builds a command that works on one key. --key and --path exclude each other; with neither, the
// path stays empty and selects the first attached key.
CLI::App* Grammar::KeyCommand(const char* name, const char* what, Request& request) {
  CLI::App* command = app.add_subcommand(name, what);
  auto* index = command->add_option("--key", request.key_index, "The key's index (see list)");
  command->add_option("--path", request.path, "The key's path (see list)")->excludes(index);
  return command;
}

// Adds the password options for commands that read or write key memory. --password takes exactly
// two words, and --password-stdin excludes it.
void Grammar::PasswordOptions(CLI::App* command, Request& request) {
  auto* password = command
                       ->add_option("--password", request.password,
                                    "The password's two hex halves (or NPTARVIK6_PASSWORD)")
                       ->expected(2);
  command
      ->add_flag("--password-stdin", request.password_stdin,
                 "Read the password's two halves from standard input")
      ->excludes(password);
}

std::string Grammar::Usage() const {
  // After parsing, get_subcommands() lists the commands that were named, so the help comes from
  // the first of them. Before any command is parsed, it falls back to the tool's full help.
  for (const CLI::App* command : app.get_subcommands()) return command->help();
  return app.help();
}

}  // namespace nptarvik6::keytool
