// The module's calls on plain script values, so that no caller handles the
// module's memory: the texts go in as UTF-8 and every result is freed here.

function nptarvik6InMemory(bytes) {
  const at = _malloc(Math.max(bytes.length, 1));
  if (at === 0) throw new Error('nptarvik6-core: out of memory');
  HEAPU8.set(bytes, at);
  return at;
}

function nptarvik6Bytes(text) {
  return typeof text == 'string' ? new TextEncoder().encode(text) : text;
}

// Sets the virtual bus up from a text in the virtual setup language and
// starts a new key object: 0 when applied, else the mistake as a text.
Module['setup'] = function(text) {
  const bytes = nptarvik6Bytes(text);
  const at = nptarvik6InMemory(bytes);
  const mistake = Module['_nptarvik6_setup'](at, bytes.length);
  _free(at);
  if (mistake === 0) return 0;
  const why = UTF8ToString(mistake);
  Module['_nptarvik6_free'](mistake);
  return why;
};

// The answers to one message (a text, or its UTF-8 bytes): an array of the
// JSON texts the native messaging host would write, one per message.
Module['answer'] = function(message) {
  const bytes = nptarvik6Bytes(message);
  const at = nptarvik6InMemory(bytes);
  const answers = Module['_nptarvik6_answer'](at, bytes.length);  // wipes the message
  _free(at);
  if (answers === 0) throw new Error('nptarvik6-core: out of memory');
  const text = UTF8ToString(answers);
  Module['_nptarvik6_free'](answers);
  return text.split('\n').slice(0, -1);
};
