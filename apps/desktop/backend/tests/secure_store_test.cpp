#include "storage/secure_store.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "platform/credential_store_fake.h"
#include "test_support.h"

namespace bjw {
namespace {

using Kind = EncryptedFileError::Kind;
using platform::FakeCredentialStore;

DataKey key_of(std::uint8_t first) {
  std::array<std::uint8_t, 32> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(first + i);
  return DataKey(raw);
}

std::string hex_decode(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(Container, PublishedXChaCha20Poly1305Vector) {
  // draft-irtf-cfrg-xchacha, A.3.1
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const std::string expected = hex_decode(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4"
      "eda7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76"
      "b2383565d3fff921f9664c97637da9768812f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49");
  EXPECT_EQ(detail::xchacha_seal(key_of(0x80), hex_decode("404142434445464748494a4b4c4d4e4f5051525354555657"),
                                 hex_decode("50515253c0c1c2c3c4c5c6c7"), plaintext),
            expected);
}

TEST(Container, AadIsMagicVersionAndLabel) {
  EXPECT_EQ(data_file_aad("learned_clean"), std::string("BJWDAT\x01learned_clean", 20));
}

TEST(Container, OpenChecksInOrder) {
  const DataKey key = key_of(1);
  const std::string good = *encrypt_data_file(key, "findings", "[1,2,3]");
  ASSERT_EQ(good.size(), 7u + 47u);
  auto with = [&](std::size_t at, char value) { auto c = good; c[at] = value; return c; };
  auto flipped = [&](std::size_t at) { auto c = good; c[at] ^= 0x01; return c; };
  std::string magic47 = std::string("BJWDAT\x01", 7) + std::string(40, '\0');
  struct Row {
    const char* name;
    std::string container;
    std::string label;
    std::optional<EncryptedFileError> error;
  } rows[] = {
      {"5 bytes of magic", "BJWDA", "findings", EncryptedFileError{Kind::NotEncrypted}},
      {"wrong magic", with(0, 'X'), "findings", EncryptedFileError{Kind::NotEncrypted}},
      {"empty", "", "findings", EncryptedFileError{Kind::NotEncrypted}},
      {"46 bytes, version 2", std::string("BJWDAT\x02", 7) + std::string(39, '\0'), "findings",
       EncryptedFileError{Kind::Truncated}},
      {"magic only", "BJWDAT", "findings", EncryptedFileError{Kind::Truncated}},
      {"47 bytes, version 2", with(6, 2).substr(0, 47), "findings",
       EncryptedFileError{Kind::UnsupportedVersion, 2}},
      {"version 0", with(6, 0), "findings", EncryptedFileError{Kind::UnsupportedVersion, 0}},
      {"47 bytes of zeros after the header", magic47, "findings", EncryptedFileError{Kind::AuthenticationFailed}},
      {"flipped nonce bit", flipped(7), "findings", EncryptedFileError{Kind::AuthenticationFailed}},
      {"flipped last nonce bit", flipped(30), "findings", EncryptedFileError{Kind::AuthenticationFailed}},
      {"flipped ciphertext bit", flipped(33), "findings", EncryptedFileError{Kind::AuthenticationFailed}},
      {"flipped tag bit", flipped(good.size() - 1), "findings", EncryptedFileError{Kind::AuthenticationFailed}},
      {"one byte cut", good.substr(0, good.size() - 1), "findings", EncryptedFileError{Kind::AuthenticationFailed}},
      {"one byte added", good + "x", "findings", EncryptedFileError{Kind::AuthenticationFailed}},
      {"other label", good, "accounts", EncryptedFileError{Kind::AuthenticationFailed}},
      {"label prefix", good, "finding", EncryptedFileError{Kind::AuthenticationFailed}},
      {"intact", good, "findings", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto opened = decrypt_data_file(key, row.label, row.container);
    if (row.error) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), *row.error);
    } else {
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->view(), "[1,2,3]");
    }
  }
  auto other_key = decrypt_data_file(key_of(2), "findings", good);
  ASSERT_FALSE(other_key);
  EXPECT_EQ(other_key.error().kind, Kind::AuthenticationFailed);
}

TEST(Container, EmptyPlaintextAndFreshNonces) {
  const DataKey key = key_of(9);
  auto a = encrypt_data_file(key, "accounts", "");
  auto b = encrypt_data_file(key, "accounts", "");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 47u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->substr(0, 7), std::string("BJWDAT\x01", 7));
  for (const auto* c : {&*a, &*b}) {
    auto opened = decrypt_data_file(key, "accounts", *c);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->view(), "");
  }
}

TEST(Container, CipherLimitIsCheckedBeforeTheCipher) {
  // A sparse mapping large enough for the limit; no page of it is touched.
  const std::size_t size = kMaxPlaintext + kContainerOverhead;
  void* region = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) GTEST_SKIP() << "no address space for a 256 GiB mapping";
  std::string_view huge(static_cast<const char*>(region), size);
  auto sealed = encrypt_data_file(key_of(1), "findings", huge.substr(0, kMaxPlaintext));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().kind, Kind::EncryptionFailed);
  // A container with a ciphertext of exactly the limit: magic and version are read only.
  std::string head = std::string("BJWDAT\x01", 7);
  void* rw = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(rw, MAP_FAILED);
  std::memcpy(rw, head.data(), head.size());
  auto opened = decrypt_data_file(key_of(1), "findings", std::string_view(static_cast<const char*>(rw), size));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, Kind::AuthenticationFailed);
  munmap(region, size);
  munmap(rw, size);
}

TEST(Container, ErrorTexts) {
  EXPECT_EQ(EncryptedFileError{Kind::NotEncrypted}.text(), "Datei ist kein verschluesseltes BrenviaJunkwarden-Backup");
  EXPECT_EQ((EncryptedFileError{Kind::UnsupportedVersion, 2}.text()),
            "Backup-Format Version 2 wird von dieser App-Version nicht unterstuetzt");
  EXPECT_EQ(EncryptedFileError{Kind::Truncated}.text(), "Datei ist abgeschnitten oder beschaedigt");
  EXPECT_EQ(EncryptedFileError{Kind::AuthenticationFailed}.text(), "Passphrase falsch oder Datei veraendert");
  EXPECT_EQ(EncryptedFileError{Kind::EncryptionFailed}.text(), "Verschluesselung fehlgeschlagen");
  // Each comes with a code of its own, which the page words in its language, with its value.
  const Error too_short = EncryptedFileError{Kind::PassphraseTooShort, 12}.to_error();
  EXPECT_EQ(too_short.code, ErrorCode::encrypted_passphrase_too_short);
  EXPECT_EQ(too_short.values, std::vector<std::string>{"12"});
  EXPECT_EQ(EncryptedFileError{Kind::Truncated}.to_error().code, ErrorCode::encrypted_truncated);
}

const std::string kService(kCredentialService);
const std::string kUser(kDataKeyUser);
const std::string kHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(DataKey, StoredSecretForms) {
  std::string upper = kHex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    const char* name;
    std::string secret;
    std::optional<std::string> error;  // else the key of kHex
  } rows[] = {
      {"lower case", kHex, std::nullopt},
      {"upper case", upper, std::nullopt},
      {"line break and blanks", "  " + kHex + "\r\n", std::nullopt},
      {"no-break space around", "\xC2\xA0" + kHex + "\xE3\x80\x80", std::nullopt},
      {"62 characters", kHex.substr(0, 62), "Datenschluessel im Credential-Store hat eine ungueltige Laenge"},
      {"66 characters", kHex + "20", "Datenschluessel im Credential-Store hat eine ungueltige Laenge"},
      {"63 characters", kHex.substr(0, 63),
       "Datenschluessel im Credential-Store ist beschaedigt: ungerade Anzahl Hexadezimalzeichen"},
      {"a g among 64", kHex.substr(0, 10) + "g" + kHex.substr(11),
       "Datenschluessel im Credential-Store ist beschaedigt: ungueltiges Zeichen an Stelle 10"},
      {"blank inside", kHex.substr(0, 32) + " " + kHex.substr(33),
       "Datenschluessel im Credential-Store ist beschaedigt: ungueltiges Zeichen an Stelle 32"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeCredentialStore store;
    store.put(kService, kUser, row.secret);
    DataKeySource source(store);
    auto key = source.data_key();
    if (row.error) {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().message, *row.error);
      EXPECT_EQ(store.calls(FakeCredentialStore::Op::Write), 0);
      EXPECT_EQ(store.get(kService, kUser), row.secret);
      EXPECT_FALSE(source.data_key());  // not cached: asks again
      EXPECT_EQ(store.calls(FakeCredentialStore::Op::Read), 2);
    } else {
      ASSERT_TRUE(key);
      std::array<std::uint8_t, 32> raw{};
      for (std::size_t i = 0; i < 32; ++i) raw[i] = static_cast<std::uint8_t>(i);
      EXPECT_TRUE(*key == DataKey(raw));
    }
  }
}

TEST(DataKey, StoreFailuresNeverCreateAKey) {
  using Op = FakeCredentialStore::Op;
  struct Row {
    const char* name;
    Op op;
    std::string expected;
  } rows[] = {
      {"store unreachable", Op::Open, "Zugriff auf den OS-Credential-Store fehlgeschlagen: kein Dienst"},
      {"store locked", Op::Read, "Datenschluessel konnte nicht gelesen werden: kein Dienst"},
      {"write refused", Op::Write, "Datenschluessel konnte nicht im Credential-Store gespeichert werden: kein Dienst"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeCredentialStore store;
    store.fail(row.op, "kein Dienst");
    DataKeySource source(store);
    auto key = source.data_key();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message, row.expected);
    EXPECT_FALSE(store.get(kService, kUser));
    store.heal();
    EXPECT_TRUE(source.data_key());  // the failure was not cached
  }
}

TEST(DataKey, MissingEntryCreatesOneKeyForAllThreads) {
  FakeCredentialStore store;
  DataKeySource source(store);
  std::vector<std::optional<DataKey>> got(8);
  {
    std::vector<std::jthread> threads;
    for (auto& slot : got)
      threads.emplace_back([&] { if (auto k = source.data_key()) slot = *k; });
  }
  auto stored = store.get(kService, kUser);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 64u);
  EXPECT_EQ(stored->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(store.calls(FakeCredentialStore::Op::Write), 1);
  for (const auto& k : got) {
    ASSERT_TRUE(k);
    EXPECT_TRUE(*k == *got[0]);
  }
  // Cached: a second source would read the stored text back to the same key.
  FakeCredentialStore::Op read = FakeCredentialStore::Op::Read;
  int reads = store.calls(read);
  EXPECT_TRUE(source.data_key());
  EXPECT_EQ(store.calls(read), reads);
  DataKeySource again(store);
  EXPECT_TRUE(*again.data_key() == *got[0]);
}

TEST(EncryptedText, SaveLoadAndFailureKinds) {
  test::TempDir dir;
  FakeCredentialStore store;
  DataKeySource keys(store);
  auto path = dir.path() / "findings.dat";

  // Absent: nothing, and the key is not asked for.
  auto absent = load_encrypted_text(keys, path, "findings");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_EQ(store.calls(FakeCredentialStore::Op::Open), 0);

  ASSERT_TRUE(save_encrypted_text(keys, path, "findings", [] { return Result<WipedText>(WipedText("[]")); }));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 49);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "findings.tmp"));
  auto loaded = load_encrypted_text(keys, path, "findings");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->view(), "[]");

  auto wrong_label = load_encrypted_text(keys, path, "accounts");
  ASSERT_FALSE(wrong_label);
  EXPECT_EQ(wrong_label.error().to_error().message, "Datei nicht lesbar: Passphrase falsch oder Datei veraendert");

  // Key unavailable wins over a damaged file when no key is cached.
  test::write_file(dir.path() / "short.dat", std::string(20, 'x'));
  FakeCredentialStore down;
  down.fail(FakeCredentialStore::Op::Open, "kein Dienst");
  DataKeySource cold(down);
  auto no_key = load_encrypted_text(cold, dir.path() / "short.dat", "findings");
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().kind, SecureStoreError::Kind::KeyUnavailable);
  EXPECT_EQ(no_key.error().to_error().message,
            "Datenschluessel nicht verfuegbar: Zugriff auf den OS-Credential-Store fehlgeschlagen: kein Dienst");
  auto short_file = load_encrypted_text(keys, dir.path() / "short.dat", "findings");
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().to_error().message,
            "Datei nicht lesbar: Datei ist kein verschluesseltes BrenviaJunkwarden-Backup");

  // A save that cannot create its temporary file names the file it meant.
  auto nowhere = dir.path() / "missing" / "findings.dat";
  auto blocked = save_encrypted_text(keys, nowhere, "findings", [] { return Result<WipedText>(WipedText("[1]")); });
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message.rfind("Datei " + (dir.path() / "missing" / "findings.tmp").string() +
                                              " konnte nicht geschrieben werden: ", 0),
            0u)
      << blocked.error().message;
  EXPECT_EQ((*load_encrypted_text(keys, path, "findings"))->view(), "[]");

  // A rename over a folder fails: target intact, temporary file removed.
  auto folder_target = dir.path() / "taken.dat";
  std::filesystem::create_directories(folder_target / "inner");
  auto refused = save_encrypted_text(keys, folder_target, "findings", [] { return Result<WipedText>(WipedText("[]")); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("Datei " + folder_target.string() + " konnte nicht ersetzt werden: ", 0), 0u);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();

  auto bad_json = save_encrypted_text(keys, path, "findings", [] { return Result<WipedText>(fail("kaputt")); });
  ASSERT_FALSE(bad_json);
  EXPECT_EQ(bad_json.error().message, "Daten konnten nicht serialisiert werden: kaputt");
}

TEST(EncryptedText, QueryFailureIsNotAbsent) {
  test::TempDir dir;
  FakeCredentialStore store;
  DataKeySource keys(store);
  auto r = load_encrypted_text(keys, dir.path() / std::string(300, 'n'), "findings");  // ENAMETOOLONG
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SecureStoreError::Kind::ReadFailed);
  std::filesystem::create_directory(dir.path() / "folder.dat");  // EISDIR on reading
  auto folder = load_encrypted_text(keys, dir.path() / "folder.dat", "findings");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, SecureStoreError::Kind::ReadFailed);
  EXPECT_EQ(store.calls(FakeCredentialStore::Op::Open), 0);
}

TEST(SetAside, NeverReplacesAnEarlierCopy) {
  test::TempDir dir;
  auto file = dir.path() / "findings.dat";
  const FakeClock at;  // wall time 1700000000
  test::write_file(file, "first");
  auto a = set_aside_unreadable_file(file, at);
  test::write_file(file, "second");
  auto b = set_aside_unreadable_file(file, at);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->filename(), "findings.dat.unreadable-1700000000");
  EXPECT_EQ(b->filename(), "findings.dat.unreadable-1700000000-1");
  EXPECT_EQ(test::read_file(*a), "first");
  EXPECT_EQ(test::read_file(*b), "second");
  EXPECT_FALSE(std::filesystem::exists(file));
  test::write_file(file, "third");
  EXPECT_FALSE(set_aside_unreadable_file(file, FakeClock(std::chrono::system_clock::time_point{std::chrono::seconds{-1}})));
  EXPECT_FALSE(set_aside_unreadable_file(dir.path() / "missing.dat", at));
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(RemoveOldPlainFile, ZeroesThenDeletes) {
  test::TempDir dir;
  auto file = dir.path() / "findings.json";
  test::write_file(file, "[{\"secret\":1}]");
  std::filesystem::create_hard_link(file, dir.path() / "peek");  // sees the content after the name is gone
  remove_old_plain_file(file);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(test::read_file(dir.path() / "peek"), std::string(14, '\0'));
}

}  // namespace
}  // namespace bjw
