#!/usr/bin/env python3
"""Writes tiny llama-architecture GGUF models whose next token is scripted.

    tiny_gguf.py VOCAB.gguf OUT.gguf chain TOKEN... | loop TOKEN

The vocabulary (every tokenizer.* value) is copied from VOCAB.gguf, one of the
vocabulary-only files of llama.cpp's source, so prompts tokenise as with a real
model. The one transformer block has zero weights, so the hidden state at a
position is its token's embedding; the embeddings are one-hot "states" and the
output matrix maps each state to the next token:

  chain T1 T2 ... Tk  any token -> T1 -> T2 -> ... -> Tk -> end of generation
                      (no T: any token -> end of generation)
  loop T              any token -> T, forever

A TOKEN is a token text as the vocabulary spells it (byte-level BPE: "Ã" is the
byte 0xC3); a text the vocabulary lacks is appended as a user-defined token,
which renders as itself. Each chain token must be distinct.

The format is written here with the standard library: llama.cpp's own gguf
package needs numpy and more, and the part used here is small.
"""
import os
import struct
import sys
from array import array

ALIGN = 32
N_EMBD = 8
N_HEAD = 2
N_FF = 16
TOKEN_USER_DEFINED = 4

# GGUF value types
U8, I8, U16, I16, U32, I32, F32, BOOL, STR, ARR, U64, I64, F64 = range(13)
SCALAR = {U8: "B", I8: "b", U16: "H", I16: "h", U32: "I", I32: "i", F32: "f", BOOL: "?",
          U64: "Q", I64: "q", F64: "d"}


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        value = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return value[0]

    def string(self):
        n = self.take("Q")
        text = self.data[self.pos:self.pos + n].decode("utf-8")
        self.pos += n
        return text

    def value(self, kind):
        if kind == STR:
            return self.string()
        if kind == ARR:
            elem, n = self.take("I"), self.take("Q")
            return (elem, [self.value(elem) for _ in range(n)])
        return self.take(SCALAR[kind])


def read_kvs(path):
    with open(path, "rb") as f:
        r = Reader(f.read())
    if r.data[:4] != b"GGUF":
        sys.exit(f"{path}: not a GGUF file")
    r.pos = 4
    r.take("I")  # version
    r.take("Q")  # tensor count
    kvs = []
    for _ in range(r.take("Q")):
        key = r.string()
        kind = r.take("I")
        kvs.append((key, kind, r.value(kind)))
    return kvs


def pack_string(text):
    raw = text.encode("utf-8")
    return struct.pack("<Q", len(raw)) + raw


def pack_value(kind, value):
    if kind == STR:
        return pack_string(value)
    if kind == ARR:
        elem, items = value
        return struct.pack("<IQ", elem, len(items)) + b"".join(pack_value(elem, v) for v in items)
    return struct.pack("<" + SCALAR[kind], value)


def main(argv):
    if len(argv) < 4 or argv[3] not in ("chain", "loop") or (argv[3] == "loop" and len(argv) != 5):
        sys.exit(__doc__)
    vocab_path, out_path, mode, texts = argv[1], argv[2], argv[3], argv[4:]

    kvs = [kv for kv in read_kvs(vocab_path) if kv[0].startswith("tokenizer.")]
    values = {key: (kind, value) for key, kind, value in kvs}
    tokens = values["tokenizer.ggml.tokens"][1][1]
    index = {text: i for i, text in enumerate(tokens)}

    def token_id(text):
        if text not in index:  # appended: every per-token array grows by one
            index[text] = len(tokens)
            tokens.append(text)
            for key, (kind, value) in values.items():
                if kind == ARR and key != "tokenizer.ggml.tokens" and len(value[1]) == len(tokens) - 1:
                    value[1].append(TOKEN_USER_DEFINED if key == "tokenizer.ggml.token_type" else 0.0)
        return index[text]

    ids = [token_id(t) for t in texts]
    if len(set(ids)) != len(ids) or len(ids) + 1 > N_EMBD:
        sys.exit("chain tokens must be distinct and at most %d" % (N_EMBD - 1))
    n_vocab = len(tokens)
    eos = values["tokenizer.ggml.eos_token_id"][1]

    # State 0 for every token, state k for the k-th chain token.
    embd = array("f", [1.0] + [0.0] * (N_EMBD - 1)) * n_vocab
    out = array("f", [0.0]) * (n_vocab * N_EMBD)
    if mode == "loop":
        out[ids[0] * N_EMBD + 0] = 1.0
    else:
        for state, tok in enumerate(ids, start=1):
            embd[tok * N_EMBD:(tok + 1) * N_EMBD] = array("f", [0.0] * N_EMBD)
            embd[tok * N_EMBD + state] = 1.0
        chain = ids + [eos]
        for state in range(len(chain)):
            out[chain[state] * N_EMBD + state] = 1.0

    zeros = lambda n: array("f", [0.0]) * n
    ones = lambda n: array("f", [1.0]) * n
    tensors = [  # name, dims (ggml order: fastest first), data
        ("token_embd.weight", [N_EMBD, n_vocab], embd),
        ("output_norm.weight", [N_EMBD], ones(N_EMBD)),
        ("output.weight", [N_EMBD, n_vocab], out),
        ("blk.0.attn_norm.weight", [N_EMBD], ones(N_EMBD)),
        ("blk.0.attn_q.weight", [N_EMBD, N_EMBD], zeros(N_EMBD * N_EMBD)),
        ("blk.0.attn_k.weight", [N_EMBD, N_EMBD], zeros(N_EMBD * N_EMBD)),
        ("blk.0.attn_v.weight", [N_EMBD, N_EMBD], zeros(N_EMBD * N_EMBD)),
        ("blk.0.attn_output.weight", [N_EMBD, N_EMBD], zeros(N_EMBD * N_EMBD)),
        ("blk.0.ffn_norm.weight", [N_EMBD], ones(N_EMBD)),
        ("blk.0.ffn_gate.weight", [N_EMBD, N_FF], zeros(N_EMBD * N_FF)),
        ("blk.0.ffn_up.weight", [N_EMBD, N_FF], zeros(N_EMBD * N_FF)),
        ("blk.0.ffn_down.weight", [N_FF, N_EMBD], zeros(N_FF * N_EMBD)),
    ]

    meta = [
        ("general.architecture", STR, "llama"),
        ("general.name", STR, "tiny scripted model"),
        ("llama.context_length", U32, 4096),
        ("llama.embedding_length", U32, N_EMBD),
        ("llama.block_count", U32, 1),
        ("llama.feed_forward_length", U32, N_FF),
        ("llama.attention.head_count", U32, N_HEAD),
        ("llama.attention.head_count_kv", U32, N_HEAD),
        ("llama.rope.dimension_count", U32, N_EMBD // N_HEAD),
        ("llama.attention.layer_norm_rms_epsilon", F32, 1e-5),
        ("llama.vocab_size", U32, n_vocab),
    ] + [(key, kind, value) for key, (kind, value) in values.items()]

    head = bytearray(b"GGUF" + struct.pack("<IQQ", 3, len(tensors), len(meta)))
    for key, kind, value in meta:
        head += pack_string(key) + struct.pack("<I", kind) + pack_value(kind, value)
    offset = 0
    for name, dims, data in tensors:
        head += pack_string(name) + struct.pack("<I", len(dims)) + struct.pack("<%dQ" % len(dims), *dims)
        head += struct.pack("<IQ", 0, offset)  # type F32
        offset += -(-len(data) * 4 // ALIGN) * ALIGN
    head += b"\0" * (-len(head) % ALIGN)
    # Written beside and renamed, so a reader never sees half a file.
    tmp = "%s.%d.tmp" % (out_path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(head)
        for _, _, data in tensors:
            raw = data.tobytes()
            f.write(raw + b"\0" * (-len(raw) % ALIGN))
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main(sys.argv)
