#!/usr/bin/python3
# Makes golden.bjwbak once, independently of the program's own code: Argon2id
# from python3-argon2 and XChaCha20-Poly1305 from python3-nacl (Debian
# packages, needed only to remake the fixture; CI never runs this script).
#   /usr/bin/python3 make_golden.py
import os
import struct
import unicodedata

from argon2.low_level import Type, hash_secret_raw
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt

here = os.path.dirname(os.path.abspath(__file__))
payload = open(os.path.join(here, "golden_payload.json"), "rb").read()
passphrase = open(os.path.join(here, "golden_passphrase.txt"), "rb").read().decode("utf-8")
m_cost, t_cost, p_cost = 64, 2, 2
salt = os.urandom(16)
nonce = os.urandom(24)
key = hash_secret_raw(unicodedata.normalize("NFC", passphrase).encode("utf-8"), salt,
                      time_cost=t_cost, memory_cost=m_cost, parallelism=p_cost, hash_len=32,
                      type=Type.ID, version=19)
header = b"BJWBAK" + bytes([1, 1]) + struct.pack("<III", m_cost, t_cost, p_cost) + salt + nonce
assert len(header) == 60
sealed = crypto_aead_xchacha20poly1305_ietf_encrypt(payload, header, nonce, key)
with open(os.path.join(here, "golden.bjwbak"), "wb") as f:
    f.write(header + sealed)
