// Types of the page library nptarvik6.js in both of its forms: the ES module
// (`import { open } from "nptarvik6"`) and the classic script, whose global
// `nptarvik6` a script file sees through `export as namespace` below.
//
// The method names, the error codes and the key's status codes are checked
// against nptarvik6.js and the plug-in's sources by test/declarations.test.mjs.

export as namespace nptarvik6;

/**
 * Why `open()` or a call could not reach the key: the `code` of the Error it
 * rejects with. `errorCodes` gives the same meanings at run time.
 */
export type ErrorCode =
  /** the nptarvik6 bridge extension is not installed or not enabled here */
  | "extension-missing"
  /** the extension could not start the nptarvik6 bridge host: not installed */
  | "host-missing"
  /** the page library, the extension and the host do not fit together */
  | "version-mismatch"
  /** this site may not use the key */
  | "origin-refused"
  /** the user refused this site the key, or closed the question */
  | "user-declined"
  /** nobody answered in time: the user, or the host at its start */
  | "timeout"
  /** the key object, its host or the extension is gone; open a new object */
  | "closed"
  /** the page holds the most key objects it may; close one */
  | "too-many-objects"
  /** the host could not take or answer this call */
  | "host-error";

/** What `open()` and the calls reject with when the key cannot be reached. */
export interface BridgeError extends Error {
  readonly code: ErrorCode;
}

/**
 * The key's status codes by name, as `LastError` and the status results give
 * them: 0 for success, a negative number for each failure. The texts are the
 * ones the plug-in's `DescribeStatus()` and the nptarvik6-key tool give.
 */
export interface KeyStatusCodes {
  /** success */
  kStatusOk: 0;
  /** the key did not acknowledge the calculation (not 0x55) */
  kStatusBadAcknowledge: -20;
  /** text or length too long for the key's string area */
  kStatusTextTooLong: -47;
  /** the call has fewer arguments than the method takes */
  kStatusTooFewArguments: -45;
  /** a text argument is empty or not a string */
  kStatusEmptyText: -46;
  /** memory address out of range */
  kStatusAddressOutOfRange: -81;
  /** the key refused the command */
  kStatusKeyRefused: -82;
  /** the key refused the read (wrong read password?) */
  kStatusReadRefused: -83;
  /** length too large (read above 16, write above 8) */
  kStatusLengthTooLarge: -87;
  /** the read range runs past the readable area */
  kStatusReadPastEnd: -88;
  /** no key: none attached, the path does not open as the key, or a key search found nothing */
  kStatusNoKey: -92;
  /** sending the request to the key failed */
  kStatusSendFailed: -93;
  /** fetching the key's status answer failed */
  kStatusFetchFailed: -94;
  /** buffer index out of range (read) */
  kStatusGetIndexOutOfRange: -198;
  /** buffer index out of range (write) */
  kStatusSetIndexOutOfRange: -199;
  /** a text conversion could not obtain memory */
  kStatusOutOfMemory: -3000;
}

/** A status of the key: one of the numbers of `KeyStatusCodes`. */
export type KeyStatus = KeyStatusCodes[keyof KeyStatusCodes];

/**
 * A key object, as `open()` gives it: the plug-in's 32 methods, each returning
 * a Promise of what the plug-in's method returns. Calls are sent at once and
 * settle in the order they were made; `LastError` is updated as each settles.
 *
 * A *path* is the text FindPort, FindPort_2 or FindPort_3 gave; *pw1* and
 * *pw2* are the two halves of an 8-byte password as hexadecimal texts of up to
 * 8 digits (`"FFFFFFFF"`, `"FFFFFFFF"` on a new key). Numbers are truncated to
 * 32-bit integers. A method whose arguments are refused (status -45, -46 or
 * -3000) gives `undefined`; so does a text method that fails.
 */
export interface Key {
  /**
   * The status of the last call that settled: 0 for success, else a negative
   * `KeyStatus`. Read it after each awaited call. (`number & {}` keeps a
   * check such as `LastError !== 0` from narrowing it for good: it changes
   * with every call, which the compiler cannot see.)
   */
  readonly LastError: KeyStatus | (number & {});

  /**
   * Ends this object once its calls in flight have settled; its buffers and
   * status go with it. Calls after it reject with code "closed".
   */
  close(): Promise<void>;

  /** Writes a value to the key. Result: the status. Status -92, -93. */
  sWrite(value: number, path: string): Promise<KeyStatus | undefined>;
  /** The key's pending 32-bit answer. Status -92, -93. */
  sRead(path: string): Promise<number | undefined>;
  /** The path of the index-th key, from 0; undefined when there is none (-92). */
  FindPort(index: number): Promise<string | undefined>;
  /**
   * The path of the first key, from `start`, whose `sWriteEx` answer to
   * `value` is `expected`; undefined when none is (-92). Status -92, -93.
   */
  FindPort_2(start: number, value: number, expected: number): Promise<string | undefined>;
  /**
   * Writes `length` bytes of the data buffer, from its byte 0, to key memory at
   * `address` (the end at most 2032). Result: the status. Status -81, -82,
   * -92, -93, -94.
   */
  YWrite(address: number, length: number, pw1: string, pw2: string, path: string): Promise<KeyStatus | undefined>;
  /**
   * Reads `length` bytes of key memory at `address` into the data buffer, from
   * its byte 0 (the end at most 2031). Result: the status. Status -81, -83,
   * -88, -92, -93, -94.
   */
  YRead(address: number, length: number, pw1: string, pw2: string, path: string): Promise<KeyStatus | undefined>;
  /** The first 32-bit word of the key's ID. Status -92, -93. */
  GetID_1(path: string): Promise<number | undefined>;
  /** The second 32-bit word of the key's ID. Status -92, -93. */
  GetID_2(path: string): Promise<number | undefined>;
  /** The key's version byte, 0 to 255. Status -92, -93. */
  GetVersion(path: string): Promise<number | undefined>;
  /** Writes a value with the second value command. Result: the status. Status -92, -93. */
  sWrite_2(value: number, path: string): Promise<KeyStatus | undefined>;
  /**
   * Sets the read password; `pw1`, `pw2` are the write password. Result: the
   * status. Status -82, -92, -93, -94.
   */
  SetReadPassword(pw1: string, pw2: string, new1: string, new2: string, path: string): Promise<KeyStatus | undefined>;
  /**
   * Sets the write password; `pw1`, `pw2` are the current one. Result: the
   * status. Status -82, -92, -93, -94.
   */
  SetWritePassword(pw1: string, pw2: string, new1: string, new2: string, path: string): Promise<KeyStatus | undefined>;
  /**
   * Stores a text in key memory at `address`, in the system's code page.
   * Result: its length in bytes (no terminator), for YReadString. Status -47,
   * -81, -82, -92, -93, -94.
   */
  YWriteString(text: string, address: number, pw1: string, pw2: string, path: string): Promise<number | undefined>;
  /**
   * The text stored at `address`, up to its first zero byte; a length of 0 or
   * less gives "". Status -47, -81, -83, -92, -93, -94.
   */
  YReadString(address: number, length: number, pw1: string, pw2: string, path: string): Promise<string | undefined>;
  /** Byte `index` (0 to 2031) of the data buffer. Status -198; LastError stays on success. */
  GetBuf(index: number): Promise<number | undefined>;
  /** Sets byte `index` (0 to 2031) of the data buffer. Status -199; LastError stays on success. */
  SetBuf(byte: number, index: number): Promise<0 | undefined>;
  /**
   * Loads the calculation key (up to 32 hexadecimal digits) into the key's
   * first slot. Result: the status. Status -82, -92, -93, -94.
   */
  SetCal_2(calculationKey: string, path: string): Promise<KeyStatus | undefined>;
  /**
   * The key transforms the 8-byte block buffer in place with its first
   * calculation key. Result: the status. Status -20, -92, -93.
   */
  Cal(path: string): Promise<KeyStatus | undefined>;
  /** Encrypts a text on the key: the hexadecimal cipher text. Status -20, -92, -93. */
  EncString(text: string, path: string): Promise<string | undefined>;
  /**
   * Decrypts what EncString gave, in software (TEA), with the calculation key
   * as hexadecimal text; needs no key.
   */
  DecString(cipherText: string, calculationKey: string): Promise<string | undefined>;
  /** Writes a value and gives the key's answer to it. Status -92, -93. */
  sWriteEx(value: number, path: string): Promise<number | undefined>;
  /** Writes a value and gives the answer of the second value command. Status -92, -93. */
  sWrite_2Ex(value: number, path: string): Promise<number | undefined>;
  /** Byte `index` (0 to 7) of the block buffer. Status -198; LastError stays on success. */
  GetEncBuf(index: number): Promise<number | undefined>;
  /** Sets byte `index` (0 to 7) of the block buffer. Status -199; LastError stays on success. */
  SetEncBuf(byte: number, index: number): Promise<0 | undefined>;
  /** As FindPort_2, with the answers of `sWriteEx_New`. Status -92, -93. */
  FindPort_3(start: number, value: number, expected: number): Promise<string | undefined>;
  /** Writes a value and gives the answer of the newer value command. Status -92, -93. */
  sWriteEx_New(value: number, path: string): Promise<number | undefined>;
  /** Writes a value and gives the answer of the second newer value command. Status -92, -93. */
  sWrite_2Ex_New(value: number, path: string): Promise<number | undefined>;
  /**
   * Loads the calculation key into the key's second slot. Result: the status.
   * Status -82, -92, -93, -94.
   */
  SetCal_New(calculationKey: string, path: string): Promise<KeyStatus | undefined>;
  /** As Cal, with the second calculation key. Status -20, -92, -93. */
  Cal_New(path: string): Promise<KeyStatus | undefined>;
  /** As EncString, with the second calculation key. Status -20, -92, -93. */
  EncString_New(text: string, path: string): Promise<string | undefined>;
  /** The key's extended version byte. Status -92, -93. */
  GetVersionEx(path: string): Promise<number | undefined>;
  /** Resets the key. Result: the status. Status -82, -92, -93, -94. */
  ReSet(path: string): Promise<KeyStatus | undefined>;
}

/** The names of the key object's 32 methods. */
export type MethodName = Exclude<keyof Key, "LastError" | "close">;

/** The versions in play, as `status()` gives them. */
export interface BridgeStatus {
  /** This library's version. */
  library: string;
  /** The bridge extension's version, or null when it is not there. */
  extension: string | null;
  /** The bridge host's version, or null until a key object was opened. */
  host: string | null;
}

/**
 * Opens a new key object with its own buffers and status. Rejects with a
 * `BridgeError` when the key cannot be reached at all; the first time a site
 * asks, the user may be asked, so it can take minutes.
 */
export function open(): Promise<Key>;

/** The versions of this library, the extension and the host. */
export function status(): Promise<BridgeStatus>;

/** This library's version. */
export const version: string;

/** The key object's method names, in the plug-in's order. */
export const methods: readonly MethodName[];

/** Each error code's meaning. */
export const errorCodes: { readonly [Code in ErrorCode]: string };

/** The library as one object: the classic script's global `nptarvik6`. */
declare const nptarvik6: {
  readonly open: typeof open;
  readonly status: typeof status;
  readonly version: typeof version;
  readonly methods: typeof methods;
  readonly errorCodes: typeof errorCodes;
};
export default nptarvik6;
