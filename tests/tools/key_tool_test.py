#!/usr/bin/python3
"""nptarvik6-key end to end.

key_tool_test.py virtual [EMULATOR...] TOOL
    the tool on its in-process virtual bus (cross-built: EMULATOR is Wine)
key_tool_test.py vhid MOUNT TOOL
    a test build on the FUSE devices at MOUNT, whose key keeps its memory
    between runs
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

MODE = sys.argv[1] if len(sys.argv) > 1 else ""
MOUNT = sys.argv[2] if MODE == "vhid" and len(sys.argv) > 2 else ""
TOOL = sys.argv[3:] if MODE == "vhid" else sys.argv[2:]
UNDER_WINE = os.environ.get("NPTARVIK6_UNDER_WINE") == "1"
WINE_SERVER_RACE = "a wine server seems to be running, but I cannot connect to it"

FACTORY = ["FFFFFFFF", "FFFFFFFF"]


def run(*args, stdin="", env=None):
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("NPTARVIK6_PASSWORD", "NPTARVIK6_NEW_PASSWORD")}
    # Texts travel to the key in the locale's ANSI code page (1252 here).
    environment["LC_ALL"] = "C.UTF-8"
    environment.update(env or {})
    for attempt in range(1, 4):
        # Output goes to files, not pipes: under Wine the program's server
        # inherits them and would hold a pipe open for seconds after the
        # program ends.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run([*TOOL, *args], input=stdin.encode(), stdout=out, stderr=err,
                                  env=environment, timeout=60)
            out.seek(0)
            err.seek(0)
            result = done.returncode, out.read().decode(), err.read().decode()
        # Wine's loader can meet its server as it quits (a race in Wine, seen
        # once in 32-bit Wine): the program never started, so it runs again.
        if attempt == 3 or not (UNDER_WINE and WINE_SERVER_RACE in result[2]):
            return result
        time.sleep(1)


def virtual(*args, setup=None, stdin="", env=None):
    head = ["--virtual"] + (["--setup", setup] if setup else [])
    return run(*head, *args, stdin=stdin, env=env)


def batch(lines, setup=None, json_out=False, env=None):
    head = ["--json"] if json_out else []
    return virtual(*head, "batch", setup=setup, stdin="\n".join(lines) + "\n", env=env)


@unittest.skipUnless(MODE == "virtual", "virtual bus run")
class VirtualBusTest(unittest.TestCase):
    def test_list_skips_foreign_devices(self):
        code, out, err = virtual(
            "--json", "list",
            setup="foreign vendor=1234 product=5678; key; foreign vendor=3689 product=1; "
                  "key version=7 extended=9 id=0BADCAFE:12345678")
        self.assertEqual(code, 0, err)
        keys = json.loads(out)["keys"]
        self.assertEqual([k["index"] for k in keys], [0, 1])
        # Bus positions 1 and 3: the foreign devices take no index.
        self.assertEqual([k["path"] for k in keys], ["vhid:1", "vhid:3"])
        self.assertEqual(keys[1]["version"], 7)
        self.assertEqual(keys[1]["extended_version"], 9)
        self.assertEqual(keys[1]["id"], ["0BADCAFE", "12345678"])
        code, out, _ = virtual("list", setup="foreign vendor=1234 product=5678; key; key")
        self.assertEqual(code, 0)
        self.assertEqual([line.split()[1] for line in out.splitlines()], ["vhid:1", "vhid:2"])

    def test_no_key_attached(self):
        for setup in ("foreign vendor=1234 product=5678", "foreign vendor=3689 product=1"):
            with self.subTest(setup=setup):
                code, out, err = virtual("list", setup=setup)
                self.assertEqual(code, 2)
                self.assertIn("no key attached", err)
                self.assertEqual(out, "")
                code, out, _ = virtual("--json", "list", setup=setup)
                self.assertEqual(code, 2)
                self.assertEqual(json.loads(out)["keys"], [])

    def test_key_selection(self):
        setup = "key id=00000001:00000001; foreign vendor=1 product=1; key id=00000002:00000002"
        cases = [
            (["info"], ["00000001", "00000001"]),
            (["info", "--key", "1"], ["00000002", "00000002"]),
            (["info", "--path", "vhid:2"], ["00000002", "00000002"]),
            (["info", "--path", "vhid:0"], ["00000001", "00000001"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                code, out, err = virtual("--json", *args, setup=setup)
                self.assertEqual(code, 0, err)
                self.assertEqual(json.loads(out)["id"], expected)

    def test_value_variants_differ_and_answer_twice_alike(self):
        answers = {}
        for flags in ([], ["--second"], ["--new"], ["--second", "--new"]):
            code, out, err = virtual("--json", "value", *flags, "1234")
            self.assertEqual(code, 0, err)
            answer = json.loads(out)
            self.assertEqual(int(answer["hex"], 16) - (1 << 32 if answer["decimal"] < 0 else 0),
                             answer["decimal"])
            code, again, _ = virtual("--json", "value", *flags, "1234")
            self.assertEqual(json.loads(again)["hex"], answer["hex"])
            answers[" ".join(flags)] = answer["hex"]
        # Each flag choice reaches a function of its own.
        self.assertEqual(len(set(answers.values())), 4, answers)
        code, out, _ = virtual("value", "0x4D2")
        self.assertEqual(code, 0)
        self.assertEqual(out.split()[0], answers[""])

    def test_memory_round_trip_through_files(self):
        data = bytes(range(256))[7:207]
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "in.bin")
            target = os.path.join(folder, "out.bin")
            with open(source, "wb") as f:
                f.write(data)
            code, out, err = batch([
                f"write 100 --file {source} --password {' '.join(FACTORY)}",
                f"read 100 {len(data)} --out {target} --password {' '.join(FACTORY)}",
                f"read 99 3 --password {' '.join(FACTORY)}",
            ])
            self.assertEqual(code, 0, err)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), data)
        # The dump starts at the address asked for: 99 is untouched, 100 and 101
        # hold the file's first bytes.
        self.assertIn("0063: 00 07 08", out)

    def test_write_forms(self):
        cases = [
            (["--hex", "41 42:43"], "414243"),
            (["--hex", "00ff"], "00FF"),
            (["--text", "é€x"], "E98078"),  # code page 1252
        ]
        for form, expected in cases:
            with self.subTest(form=form):
                code, out, err = batch([
                    "write 10 " + " ".join(f'"{w}"' for w in form) + " --password FFFFFFFF FFFFFFFF",
                    f"read 10 {len(expected) // 2} --password FFFFFFFF FFFFFFFF",
                ], json_out=True)
                self.assertEqual(code, 0, err)
                answers = [json.loads(line) for line in out.splitlines()]
                self.assertEqual(answers[1]["hex"], expected)
        code, out, err = batch([
            'write 0 --text "Grüße" --password FFFFFFFF FFFFFFFF',
            "read 0 16 --text --password FFFFFFFF FFFFFFFF",
        ])
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines()[-1], "Grüße")

    def test_password_sources(self):
        cases = [
            ({}, "", ["--password", "FFFFFFFF", "FFFFFFFF"], 0),
            ({"NPTARVIK6_PASSWORD": "FFFFFFFF FFFFFFFF"}, "", [], 0),
            ({}, "FFFFFFFF FFFFFFFF\n", ["--password-stdin"], 0),
            ({"NPTARVIK6_PASSWORD": "00000000 00000000"}, "", [], 1),
            ({}, "FFFFFFFF\n", ["--password-stdin"], 2),
            ({}, "", [], 2),
        ]
        for env, stdin, args, expected in cases:
            with self.subTest(env=env, stdin=stdin, args=args):
                code, _, err = virtual("read", "0", "4", *args, env=env, stdin=stdin)
                self.assertEqual(code, expected, err)

    def test_read_password_change(self):
        code, out, err = batch([
            "set-read-password FFFFFFFF FFFFFFFF 12345678 9ABCDEF0 --yes",
            "read 0 4 --password 12345678 9ABCDEF0",
            "read 0 4 --password FFFFFFFF FFFFFFFF",
        ])
        self.assertEqual(code, 1)
        self.assertIn("read password changed", out)
        self.assertIn("0000: 00 00 00 00", out)
        self.assertIn("read failed: status -83 kStatusReadRefused", err)

    def test_password_change_sources(self):
        both = {"NPTARVIK6_PASSWORD": "FFFFFFFF FFFFFFFF", "NPTARVIK6_NEW_PASSWORD": "1234 5678"}
        cases = [
            # (env, stdin, args, exit code, what standard error says)
            (both, "", [], 0, ""),
            ({}, "FFFFFFFF FFFFFFFF 1234 5678\n", ["--password-stdin"], 0, ""),
            # The command line wins over the environment.
            ({**both, "NPTARVIK6_PASSWORD": "0 0"}, "", [*FACTORY, "1234", "5678"], 0, ""),
            ({**both, "NPTARVIK6_PASSWORD": "0 0"}, "", [], 1, "status -82"),
            ({"NPTARVIK6_PASSWORD": "FFFFFFFF FFFFFFFF"}, "", [], 2, "got 2"),
            ({}, "FFFFFFFF FFFFFFFF 1234\n", ["--password-stdin"], 2, "got 3"),
            ({}, "", ["--password-stdin", *FACTORY, "1", "2"], 2, "excludes"),
            ({}, "", [], 2, "a password is needed"),
        ]
        for env, stdin, args, expected, message in cases:
            with self.subTest(env=env, stdin=stdin, args=args):
                code, out, err = virtual("set-read-password", "--yes", *args, env=env, stdin=stdin)
                self.assertEqual(code, expected, err)
                self.assertIn(message, err)
                self.assertEqual("read password changed" in out, expected == 0)
        code, out, err = batch(["set-read-password --yes", "read 0 4 --password 1234 5678"],
                               env=both)
        self.assertEqual(code, 0, err)
        self.assertIn("0000: 00 00 00 00", out)

    def test_write_password_change(self):
        code, out, err = batch([
            "set-write-password FFFFFFFF FFFFFFFF 11111111 22222222 --yes",
            "write 0 --hex 01 --password 11111111 22222222",
            "write 0 --hex 01 --password FFFFFFFF FFFFFFFF",
        ])
        self.assertEqual(code, 1)
        self.assertIn("1 bytes written", out)
        self.assertIn("write failed: status -82 kStatusKeyRefused", err)

    # Wine's C library does not see a Unix terminal as one.
    @unittest.skipIf(UNDER_WINE, "no terminal under Wine")
    def test_password_change_asks_on_a_terminal(self):
        cases = [("yes\n", [], 0), ("no\n", [], 1), ("\n", [], 1), ("", ["--yes"], 0)]
        for answer, flags, expected in cases:
            with self.subTest(answer=answer, flags=flags):
                leader, follower = os.openpty()
                try:
                    os.write(leader, answer.encode())
                    done = subprocess.run(
                        [*TOOL, "--virtual", "set-write-password", *FACTORY, "1", "2", *flags],
                        stdin=follower, capture_output=True, timeout=60)
                finally:
                    os.close(follower)
                    os.close(leader)
                err = done.stderr.decode()
                self.assertEqual(done.returncode, expected, err)
                self.assertEqual("cannot be recovered" in err, not flags)
                self.assertEqual("nothing changed" in err, expected != 0)

    def test_encrypt_then_decrypt(self):
        cases = [
            ("", "", "short"),
            ("0123456789ABCDEF0123456789ABCDEF", "", "exactly8"),
            ("", "--new", "eine längere Nachricht über €"),
            ("00112233", "--new", "x"),
        ]
        for key, new, text in cases:
            with self.subTest(key=key, new=new, text=text):
                lines = []
                if key:
                    lines.append(f"set-cal {key} {new}")
                lines.append(f'encrypt "{text}" {new}')
                code, out, err = batch(lines, json_out=True)
                self.assertEqual(code, 0, err)
                cipher = json.loads(out.splitlines()[-1])["hex"]
                self.assertNotIn(text.encode("cp1252").hex().upper(), cipher)
                code, out, err = run("--json", "decrypt", cipher, key or "0")
                self.assertEqual(code, 0, err)
                self.assertEqual(json.loads(out)["text"], text)

    def test_cal_uses_the_key_set(self):
        code, out, err = batch(["cal 0011223344556677", "set-cal 42", "cal 0011223344556677",
                                "cal 0011223344556677 --new"], json_out=True)
        self.assertEqual(code, 0, err)
        blocks = [json.loads(line)["hex"] for line in out.splitlines() if "hex" in line]
        self.assertEqual(len(blocks), 3)
        # The new key was never set: only the first calculation's key changed.
        self.assertNotEqual(blocks[0], blocks[1])
        self.assertEqual(blocks[2], blocks[0])
        code, out, err = batch(["set-cal 42 --new", "cal 0011223344556677 --new"])
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines()[-1], blocks[1])

    def test_failures(self):
        fault = "key; fault 0 {}"
        cases = [
            # (setup, args, status text)
            (None, ["read", "0", "4", "--password", "0", "0"], "read failed: status -83 kStatusReadRefused"),
            (None, ["write", "2030", "--hex", "00112233", "--password"] + FACTORY,
             "write failed: status -81 kStatusAddressOutOfRange"),
            (None, ["set-write-password", "1", "2", "3", "4", "--yes"],
             "set-write-password failed: status -82 kStatusKeyRefused"),
            (None, ["info", "--key", "1"], "info failed: status -92 kStatusNoKey"),
            (None, ["info", "--path", "vhid:9"], "info failed: status -92 kStatusNoKey"),
            ("foreign vendor=1 product=1", ["reset"], "reset failed: status -92 kStatusNoKey"),
            (fault.format("send-fails"), ["info"], "info failed: status -93 kStatusSendFailed"),
            (fault.format("wrong-ack"), ["cal", "0011223344556677"],
             "cal failed: status -20 kStatusBadAcknowledge"),
        ]
        for setup, args, message in cases:
            with self.subTest(args=args, setup=setup):
                code, out, err = virtual(*args, setup=setup)
                self.assertEqual(code, 1, err)
                self.assertIn(message, err)
                status = int(message.split("status ")[1].split()[0])
                code, out, err = virtual("--json", *args, setup=setup)
                self.assertEqual(code, 1)
                answer = json.loads(out)
                self.assertEqual((answer["ok"], answer["status"]), (False, status))
                self.assertEqual(answer["name"], message.split()[-1])
                self.assertTrue(answer["meaning"])

    def test_usage_errors(self):
        cases = [
            [],
            ["bogus"],
            ["read", "0"],
            ["read", "0", "0", "--password"] + FACTORY,
            ["read", "0", "4", "--password", "FFFFFFFF"],
            ["read", "0", "4", "--text", "--out", "x", "--password"] + FACTORY,
            ["write", "0", "--password"] + FACTORY,
            ["write", "0", "--hex", "123", "--password"] + FACTORY,
            ["write", "0", "--hex", "zz", "--password"] + FACTORY,
            ["write", "0", "--hex", "00", "--text", "a", "--password"] + FACTORY,
            ["info", "--key", "0", "--path", "vhid:0"],
            ["value"],
            ["value", "twelve"],
            ["set-read-password", "1", "2", "3"],
            ["set-cal", "0123456789ABCDEF0123456789ABCDEF0"],
            ["set-cal", "xyz"],
            ["cal", "00112233"],
            ["decrypt", "ABC", "0"],
            ["decrypt", "00", "q"],
            ["--setup", "key", "list"],
        ]
        for args in cases:
            with self.subTest(args=args):
                code, out, err = virtual(*args) if args[:1] != ["--setup"] else run(*args)
                self.assertEqual(code, 2, err)
                self.assertIn("Usage:", err)
                self.assertEqual(out, "")
                args = ["--json", *args]
                code, out, err = virtual(*args) if args[1:2] != ["--setup"] else run(*args)
                self.assertEqual(code, 2, err)
                answer = json.loads(out)
                self.assertEqual(answer["ok"], False)
                self.assertTrue(answer["usage_error"])
        code, _, err = virtual("list", setup="key; gadget")
        self.assertEqual(code, 2)
        self.assertIn("--setup", err)

    def test_help_on_every_command(self):
        commands = ["list", "info", "value", "reset", "read", "write", "set-read-password",
                    "set-write-password", "set-cal", "cal", "encrypt", "decrypt", "batch"]
        for command in [None] + commands:
            with self.subTest(command=command):
                code, out, _ = run(*([command] if command else []), "--help")
                self.assertEqual(code, 0)
                self.assertIn("Usage:", out)
        for command in ("set-read-password", "set-write-password"):
            _, out, _ = run(command, "--help")
            self.assertIn("forgotten write password cannot be recovered", out)

    def test_batch_stops_at_first_failure(self):
        code, out, _ = batch(["value 1", "read 0 4 --password 0 0", "value 2"], json_out=True)
        self.assertEqual(code, 1)
        answers = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([a["ok"] for a in answers], [True, False])
        code, _, err = batch(["--virtual list"])
        self.assertEqual(code, 2)


@unittest.skipUnless(MODE == "vhid", "FUSE devices run")
class FuseDevicesTest(unittest.TestCase):
    """Every command is its own process; the key's memory lives in the server."""

    def setUp(self):
        self.use("key; foreign vendor=1234 product=1; key id=0BADCAFE:00000002")

    def use(self, setup):
        with open(os.path.join(MOUNT, "setup"), "w") as f:
            f.write(setup + "\n")

    def test_list(self):
        code, out, err = run("--json", "list")
        self.assertEqual(code, 0, err)
        keys = json.loads(out)["keys"]
        self.assertEqual([os.path.basename(k["path"]) for k in keys], ["hidraw0", "hidraw2"])
        self.assertEqual(keys[1]["id"], ["0BADCAFE", "00000002"])
        self.use("foreign vendor=1234 product=1")
        code, _, err = run("list")
        self.assertEqual((code, "no key attached" in err), (2, True))

    def test_read_password_change_across_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "in.bin")
            target = os.path.join(folder, "out.bin")
            with open(source, "wb") as f:
                f.write(b"\x01\x02secret\xff")
            steps = [
                (["write", "5", "--file", source, "--password"] + FACTORY, 0),
                (["set-read-password"] + FACTORY + ["AAAA0000", "BBBB0000", "--yes"], 0),
                (["read", "5", "9", "--out", target, "--password", "AAAA0000", "BBBB0000"], 0),
                (["read", "5", "9", "--password"] + FACTORY, 1),
                (["read", "5", "9", "--key", "1", "--password"] + FACTORY, 0),
            ]
            for args, expected in steps:
                code, _, err = run(*args)
                self.assertEqual(code, expected, (args, err))
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"\x01\x02secret\xff")
        code, _, err = run("read", "5", "9", "--password", *FACTORY)
        self.assertIn("status -83 kStatusReadRefused", err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
