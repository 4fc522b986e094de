// The backup file: the opening checks in their order, the cost ranges, the
// passphrase rules with NFC, a golden file made by other libraries, a
// published Argon2id answer, and the two pool tasks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backup/backup_app.h"
#include "backup/backup_file.h"
#include "test_support.h"
#include "test_places.h"

namespace bjw {
namespace {

using Kind = EncryptedFileError::Kind;

// The smallest costs the range check accepts: 8 KiB of memory, one pass, one lane. Memory must be
// at least 8 KiB per lane, so two lanes would already need 16.
constexpr BackupKdfParams kTiny{8, 1, 1};
const std::string kFilePass = "korrekt-pferd";

// Writes two lowercase digits per byte, high half first, so 0x0d becomes "0d" and a 32-byte tag
// becomes 64 digits.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A failed sealing is recorded and yields an empty string, so the calling test runs on and then
// fails in its own checks.
std::string sealed(std::string_view payload = "{\"a\":1}", BackupKdfParams params = kTiny) {
  auto file = encrypt_backup_with_params(payload, kFilePass, params);
  EXPECT_TRUE(file.has_value());
  return file.value_or("");
}

// Overwrites four bytes in little-endian order, the order of the cost fields: 16 becomes 10 00 00
// 00. The string must already reach to at + 4, because nothing is appended.
void put_u32(std::string& file, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(v >> (8 * i));
}

// Copies the plaintext out before the decrypted object goes out of scope, since a view into it
// would dangle after the return. Errors pass through unchanged, so tests can compare kind and
// value.
std::expected<std::string, EncryptedFileError> open(std::string_view file, std::string_view pass = kFilePass) {
  auto out = decrypt_backup(file, pass);
  if (!out) return std::unexpected(out.error());
  return std::string(out->view());
}

TEST(BackupFile, LayoutOfASealedFile) {
  const std::string payload = "{\"x\":\"ü\"}";
  auto file = sealed(payload, {16, 2, 2});
  // 76 bytes is the fixed overhead: 6 magic, 1 version, 1 derivation id, 12 costs, 16 salt, 24
  // nonce and 16 tag. The "ü" takes two bytes in UTF-8, so this payload has 10 bytes and the file
  // 86.
  ASSERT_EQ(file.size(), 76 + payload.size());
  EXPECT_EQ(file.substr(0, 6), "BJWBAK");
  EXPECT_EQ(file[6], 1);
  EXPECT_EQ(file[7], 1);
  // The explicit length 12 is needed because the expected bytes contain zeros; without it the
  // string would end after \x10.
  EXPECT_EQ(std::string(file.data() + 8, 12), std::string("\x10\0\0\0\x02\0\0\0\x02\0\0\0", 12));
  EXPECT_EQ(open(file), payload);
  auto empty = sealed("");
  EXPECT_EQ(empty.size(), 76u);
  EXPECT_EQ(open(empty), "");
  // New salt and nonce every time; both open.
  auto again = sealed(payload, {16, 2, 2});
  // Offset 20 with length 40 spans the salt (20 to 35) and the nonce (36 to 59).
  EXPECT_NE(file.substr(20, 40), again.substr(20, 40));
  EXPECT_EQ(open(again), payload);
}

TEST(BackupFile, OpeningChecksInTheirOrder) {
  const std::string good = sealed();
  // 27 bytes, far below the 76 a file needs. Reporting the version and not the length shows that
  // the version byte is judged first, so a later format may be shorter.
  std::string magic_v2 = "BJWBAK\x02" + std::string(20, '\0');
  std::string magic_v1_short = "BJWBAK\x01" + std::string(68, '\0');  // 75 bytes
  // Byte 7 is the id of the key derivation. The rest of the file stays valid, so the id alone
  // causes the refusal.
  std::string kdf2 = good;
  kdf2[7] = 2;
  struct Row {
    const char* name;
    std::string file;
    Kind kind;
    std::uint32_t value = 0;
  };
  // The rows follow the order of the checks: magic, version, length, then derivation id and costs.
  // Six bytes of pure magic count as a truncated backup, not as a foreign file, and a seventh byte
  // is enough for a version verdict.
  std::vector<Row> rows = {
      {"five bytes", "BJWBA", Kind::NotEncrypted},
      {"no magic, 100 bytes", std::string(100, 'x'), Kind::NotEncrypted},
      {"empty", "", Kind::NotEncrypted},
      {"exactly the magic", "BJWBAK", Kind::Truncated},
      {"version 2 before the length", magic_v2, Kind::UnsupportedVersion, 2},
      {"version 0 at 7 bytes", std::string("BJWBAK\0", 7), Kind::UnsupportedVersion, 0},
      {"75 bytes", magic_v1_short, Kind::Truncated},
      {"7 bytes", "BJWBAK\x01", Kind::Truncated},
      {"kdf id 2", kdf2, Kind::InvalidKdfParams},
  };
  // Each bound of the three costs, one step outside, on an otherwise good file.
  struct Cost {
    const char* name;
    std::uint32_t m, t, p;
  };
  // Accepted are 1 to 16 lanes, 1 to 12 passes, and from 8 KiB per lane up to 524288 KiB. Each row
  // breaks one bound and keeps the others: 17 lanes come with 8 * 17 = 136 KiB, so the memory rule
  // holds there, while 15 KiB for two lanes misses the required 16.
  for (const Cost& c : {Cost{"p 0", 8, 1, 0}, Cost{"p 17", 8 * 17, 1, 17}, Cost{"t 0", 8, 0, 1},
                        Cost{"t 13", 8, 13, 1}, Cost{"m 524289", 524289, 1, 1}, Cost{"m below 8 p", 15, 1, 2},
                        Cost{"m 7", 7, 1, 1}}) {
    // The costs are patched without sealing again, so the tag no longer fits. Getting
    // InvalidKdfParams and not AuthenticationFailed shows that the ranges are checked before the
    // tag.
    std::string file = good;
    put_u32(file, 8, c.m);
    put_u32(file, 12, c.t);
    put_u32(file, 16, c.p);
    rows.push_back({c.name, file, Kind::InvalidKdfParams});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = open(row.file);
    ASSERT_FALSE(out.has_value());
    // The value is compared too: it carries the version number for UnsupportedVersion and is 0 in
    // the other rows.
    EXPECT_EQ(out.error(), (EncryptedFileError{row.kind, row.value}));
  }
  EXPECT_EQ((EncryptedFileError{Kind::UnsupportedVersion, 2}).text(),
            "Backup-Format Version 2 wird von dieser App-Version nicht unterstuetzt");
}

TEST(BackupFile, CostlyFilesAreRefusedBeforeAnyDerivation) {
  // In the accepted ranges, but more memory or work than twice the defaults:
  // refused with their own kind, not tried (a try would take seconds to minutes).
  const std::string good = sealed();
  struct Cost {
    const char* name;
    std::uint32_t m, t, p;
  };
  // Two limits apply: memory up to 262144 KiB, and memory times passes up to a bound that lets
  // 786432 through. 65537 x 12 = 786444 is refused although its memory is low, and 262145 x 1 is
  // refused for memory alone, its product being small.
  for (const Cost& c : {Cost{"512 MiB x 12 passes", 524288, 12, 1}, Cost{"memory one above 256 MiB", 262145, 1, 1},
                        Cost{"256 MiB x 4 passes", 262144, 4, 1}, Cost{"128 MiB x 7 passes", 131072, 7, 16},
                        Cost{"64 MiB x 12 passes, 16 lanes", 65537, 12, 16}}) {
    SCOPED_TRACE(c.name);
    std::string file = good;
    put_u32(file, 8, c.m);
    put_u32(file, 12, c.t);
    put_u32(file, 16, c.p);
    auto out = open(file);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), (EncryptedFileError{Kind::KdfTooCostly, 0}));
    // The predicate must agree with what opening did, as both have to draw the same line.
    EXPECT_FALSE(kdf_params_affordable({c.m, c.t, c.p}));
  }
  // The bounds themselves, and every file this program writes, stay open.
  for (BackupKdfParams fine : {DEFAULT_KDF_PARAMS, BackupKdfParams{262144, 3, 1}, BackupKdfParams{131072, 6, 4},
                               BackupKdfParams{65536, 12, 16}, BackupKdfParams{128, 12, 16}}) {
    // 262144 x 3, 131072 x 6 and 65536 x 12 all give 786432, the largest product expected to pass.
    // The number of lanes differs between them and does not count towards the work.
    EXPECT_TRUE(kdf_params_affordable(fine)) << fine.m_cost_kib << " x " << fine.t_cost;
  }
  EXPECT_EQ((EncryptedFileError{Kind::KdfTooCostly, 0}).text(), "Die Schluesselableitung der Datei ist zu aufwendig");
}

TEST(BackupFile, EveryRegionIsAuthenticated) {
  const std::string good = sealed("{\"secret\":\"abc\"}");
  // In-range cost changes, salt, nonce, ciphertext and tag: all kind 3.
  struct Flip {
    const char* name;
    std::size_t at;
    unsigned char mask;
  };
  // The cost flips stay in range and affordable, 8 ^ 0x10 = 24 KiB and 1 ^ 2 = 3 passes, so the
  // file gets past the header checks and fails at the tag. The 16-byte payload puts the ciphertext
  // at 60 to 75 and the tag at 76 to 91.
  for (const Flip& f : {Flip{"m cost", 8, 0x10}, Flip{"t cost", 12, 0x02}, Flip{"salt", 20, 0x01},
                        Flip{"salt end", 35, 0x80}, Flip{"nonce", 36, 0x01}, Flip{"nonce end", 59, 0x40},
                        Flip{"ciphertext", 60, 0x01}, Flip{"tag", good.size() - 16, 0x01},
                        Flip{"tag end", good.size() - 1, 0x80}}) {
    SCOPED_TRACE(f.name);
    std::string file = good;
    file[f.at] = static_cast<char>(file[f.at] ^ f.mask);
    auto out = open(file);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, Kind::AuthenticationFailed);
  }
  // A wrong passphrase gives the same kind as a damaged file; the tag check cannot tell the two
  // apart.
  EXPECT_EQ(open(good, "falsch").error().kind, Kind::AuthenticationFailed);
  // One byte less leaves 91, still above the minimum of 76. The length check passes and the
  // shifted tag fails.
  EXPECT_EQ(open(good.substr(0, good.size() - 1)).error().kind, Kind::AuthenticationFailed);
  // Sixteen lanes at the smallest memory they allow, twelve passes.
  auto wide = sealed("{}", {128, 12, 16});
  EXPECT_EQ(open(wide), "{}");
}

TEST(BackupFile, SealingRefusesShortPassphrasesAndBadCosts) {
  struct Row {
    const char* name;
    std::string pass;
    bool accepted;
  };
  // The minimum of four counts code points as typed, neither bytes nor composed letters. "äöü" has
  // six bytes but counts three; "abe" plus a combining accent counts four, although NFC would join
  // the last two.
  for (const Row& r : {Row{"three letters", "abc", false}, Row{"three two-byte letters", "äöü", false},
                       Row{"four two-byte letters", "äöüß", true},
                       Row{"letter and combining accent count as two", "abe\xCC\x81", true},
                       Row{"three with an accent", "ae\xCC\x81", false},
                       Row{"spaces count", " ab ", true}, Row{"empty", "", false}}) {
    SCOPED_TRACE(r.name);
    auto out = encrypt_backup_with_params("{}", r.pass, kTiny);
    EXPECT_EQ(out.has_value(), r.accepted);
    if (!out) {
      EXPECT_EQ(out.error(), (EncryptedFileError{Kind::PassphraseTooShort, 4}));
    }
  }
  EXPECT_EQ((EncryptedFileError{Kind::PassphraseTooShort, 4}).text(),
            "Die Passphrase muss mindestens 4 Zeichen lang sein");
  for (BackupKdfParams bad : {BackupKdfParams{8, 1, 0}, BackupKdfParams{8, 13, 1}, BackupKdfParams{524289, 1, 1}}) {
    auto out = encrypt_backup_with_params("{}", kFilePass, bad);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, Kind::InvalidKdfParams);
  }
  // Any passphrase is tried on opening, also a short one.
  auto file = encrypt_backup_with_params("{}", "abcd", kTiny);
  ASSERT_TRUE(file.has_value());
  // The short passphrase fails at the tag, not with PassphraseTooShort, because the minimum is
  // enforced when sealing.
  EXPECT_EQ(open(*file, "abc").error().kind, Kind::AuthenticationFailed);
}

TEST(BackupFile, PassphraseIsNormalisedToNfc) {
  const std::string precomposed = "\xC3\xA9\xC3\xA9\xC3\xA9";  // three "é"
  // The literal is split after each accent because "e" is a hex digit and would otherwise be read
  // as part of the \x81 escape.
  const std::string decomposed = "e\xCC\x81" "e\xCC\x81" "e\xCC\x81";
  // Three code points are too few here, while the decomposed spelling of the same text has six and
  // passes. Length is therefore judged before normalising, and the key is derived after it.
  EXPECT_FALSE(encrypt_backup_with_params("{}", precomposed, kTiny).has_value());
  auto file = encrypt_backup_with_params("{}", decomposed, kTiny);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(open(*file, precomposed), "{}");
  std::array<std::uint8_t, 16> salt{};
  // Both calls share one salt and one set of costs, so the spelling is the only thing that could
  // make the keys differ.
  auto a = derive_backup_key(precomposed, salt, kTiny);
  auto b = derive_backup_key(decomposed, salt, kTiny);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(detail::nfc_wiped(decomposed).view(), precomposed);
  EXPECT_EQ(detail::nfc_wiped("").view(), "");
}

TEST(BackupFile, GoldenFileOpensAndIsReproducedByteForByte) {
  const std::string dir = bjw::places::test_data;
  const std::string file = test::read_file(dir + "/golden.bjwbak");
  const std::string payload = test::read_file(dir + "/golden_payload.json");
  const std::string pass = test::read_file(dir + "/golden_passphrase.txt");
  // Stops here on an empty read, before the pointers into the salt and nonce below would leave the
  // buffer.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(open(file, pass), payload);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(file.data());
  // Sealing normally draws a new salt and nonce; this entry point takes them from the caller, here
  // from offsets 20 and 36 of the golden file. The costs must equal those in its header, or the
  // bytes differ.
  auto again = detail::seal_backup(payload, pass, {64, 2, 2}, std::span<const std::uint8_t, 16>(raw + 20, 16),
                                   std::span<const std::uint8_t, 24>(raw + 36, 24));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, file);
}

TEST(BackupFile, Argon2idPublishedAnswerWithFourLanes) {
  // RFC 9106, section 5.3: Argon2id v0x13, 32 KiB, 3 passes, 4 lanes.
  std::vector<std::uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  // The published answer includes a secret and associated data, so the raw function is called with
  // both. 32 KiB is exactly the minimum for four lanes.
  auto tag = detail::argon2id_raw(password, salt, {32, 3, 4}, secret, ad);
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(hex(*tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(BackupFile, MagicTestAndErrorCodes) {
  EXPECT_TRUE(is_encrypted_backup("BJWBAK"));
  // Only the six magic bytes decide, so an unknown version with garbage behind it still counts as
  // a backup and gets its proper error on opening.
  EXPECT_TRUE(is_encrypted_backup("BJWBAK\x09garbage"));
  EXPECT_FALSE(is_encrypted_backup("BJWBA"));
  EXPECT_FALSE(is_encrypted_backup("{\"format\":1}"));
  using C = ErrorCode;
  // Truncated and InvalidKdfParams share the code backup_corrupt; the other kinds map to one code
  // each.
  const std::pair<Kind, ErrorCode> codes[] = {
      {Kind::NotEncrypted, C::backup_not_a_backup},   {Kind::UnsupportedVersion, C::backup_unsupported_version},
      {Kind::Truncated, C::backup_corrupt},           {Kind::AuthenticationFailed, C::backup_wrong_passphrase},
      {Kind::PassphraseTooShort, C::backup_passphrase_too_short}, {Kind::InvalidKdfParams, C::backup_corrupt},
      {Kind::EncryptionFailed, C::backup_encrypt_failed}, {Kind::KdfTooCostly, C::backup_kdf_too_costly}};
  for (const auto& [kind, code] : codes) EXPECT_EQ(backup_error_code(kind), code);
}

TEST(BackupFile, PoolTasksRoundTrip) {
  BlockingPool pool(2, 4);
  // The result is nested: the outer level says whether the pool ran the task, the inner one
  // whether the sealing worked. Both are checked before the value is used.
  auto file = run_on_pool(pool, [] {
    return run_backup_encrypt_blocking(WipedText(std::string("{\"k\":2}")), platform::SecretText(kFilePass), kTiny);
  });
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->has_value());
  // The lambda holds its own copy of the file and is mutable so that it can move that copy into
  // the task.
  auto plain = run_on_pool(pool, [f = **file]() mutable {
    return run_backup_decrypt_blocking(std::move(f), platform::SecretText(kFilePass));
  });
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(plain->has_value());
  EXPECT_EQ((*plain)->view(), "{\"k\":2}");
  pool.shutdown();
  // A stopped pool answers with an error instead of running the task or waiting for it.
  auto refused = run_on_pool(pool, [] { return 1; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, Error(ErrorCode::pool_stopped).message);
}

}  // namespace
}  // namespace bjw
