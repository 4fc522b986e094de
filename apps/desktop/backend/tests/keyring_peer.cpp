// The data key against a real Secret Service: gnome-keyring-daemon on a private
// D-Bus bus with a fresh keyring in a temporary HOME. The test process starts
// the bus and the daemon itself (no D-Bus activation: the bus has no service
// folders), each in its own process group with its standard streams on the
// null device, and ends both before it exits; if it is killed, the kernel
// kills them (parent-death signal). The tests skip (with the reason) when the
// bus or the daemon cannot start, and fail under BJW_REQUIRE_PEERS=1.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "peer_required.h"
#include "platform/credential_store.h"
#include "storage/secure_store.h"
#include "keyring_session.h"
#include "test_support.h"

extern char** environ;

namespace bjw {
namespace {

std::string g_skip_reason;  // set when no keyring could be started
const std::string kService(kCredentialService);
const std::string kUser(kDataKeyUser);
const std::string kPassword = "bjw-test-pass";

// Runs argv with `input` on its standard input; the exit status or -1.
int run_with_input(std::vector<std::string> args, const std::string& input) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return -1;
  }
  (void)!::write(fds[1], input.data(), input.size());
  ::close(fds[1]);
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A store entry seen directly through libsecret, bypassing our layer.
void put_raw(const std::string& secret) {
  auto store = platform::make_system_credential_store();
  auto entry = store->open(kService, kUser);
  ASSERT_TRUE(entry) << entry.error().message;
  ASSERT_TRUE((*entry)->write(secret));
}

std::optional<std::string> get_raw() {
  auto store = platform::make_system_credential_store();
  auto entry = store->open(kService, kUser);
  if (!entry) return std::nullopt;
  auto read = (*entry)->read();
  if (!read) return std::nullopt;
  return std::string(read->view());
}

void remove_raw() {
  auto store = platform::make_system_credential_store();
  if (auto entry = store->open(kService, kUser)) (void)(*entry)->remove();
}

// Number of items of our entry and the newest modification time, locked
// items included.
std::pair<unsigned, guint64> item_state() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  if (service == nullptr) return {0, 0};
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kService.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>(kUser.c_str()));
  GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
  std::pair<unsigned, guint64> state{0, 0};
  for (GList* l = items; l != nullptr; l = l->next) {
    ++state.first;
    state.second = std::max(state.second, secret_item_get_modified(static_cast<SecretItem*>(l->data)));
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  return state;
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip_reason.empty()) BJW_PEER_UNAVAILABLE(g_skip_reason);
    remove_raw();
  }
};

TEST_F(Keyring, MissingEntryIsCreatedOnceAndReadBack) {
  auto store = platform::make_system_credential_store();
  DataKeySource first(*store);
  auto key = first.data_key();
  ASSERT_TRUE(key) << key.error().message;
  auto stored = get_raw();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 64u);
  EXPECT_EQ(stored->find_first_not_of("0123456789abcdef"), std::string::npos);
  DataKeySource second(*store);
  auto again = second.data_key();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(*again == *key);
}

TEST_F(Keyring, StoredSecretForms) {
  const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    const char* name;
    std::string secret;
    bool valid;
    std::string error_start;
  } rows[] = {
      {"upper case", upper, true, ""},
      {"blanks and line break", " " + hex + "\n", true, ""},
      {"62 characters", hex.substr(0, 62), false, "Datenschluessel im Credential-Store hat eine ungueltige Laenge"},
      {"66 characters", hex + "ab", false, "Datenschluessel im Credential-Store hat eine ungueltige Laenge"},
      {"63 characters", hex.substr(0, 63), false, "Datenschluessel im Credential-Store ist beschaedigt: "},
      {"a g among 64", "g" + hex.substr(1), false, "Datenschluessel im Credential-Store ist beschaedigt: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    put_raw(row.secret);
    auto store = platform::make_system_credential_store();
    DataKeySource source(*store);
    auto key = source.data_key();
    EXPECT_EQ(key.has_value(), row.valid);
    if (!key) {
      EXPECT_EQ(key.error().message.rfind(row.error_start, 0), 0u) << key.error().message;
    }
    EXPECT_EQ(get_raw(), row.secret);  // never replaced
  }
}

TEST_F(Keyring, LockedKeyringIsNotNotFound) {
  put_raw(std::string(64, 'a'));
  const auto before = item_state();
  ASSERT_EQ(before.first, 1u);
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList one = {collection, nullptr, nullptr};
  ASSERT_GE(secret_service_lock_sync(service, &one, nullptr, nullptr, &error), 1);
  g_object_unref(collection);
  g_object_unref(service);

  // The headless session has no prompter, so the unlock attempt fails.
  auto store = platform::make_system_credential_store();
  auto entry = store->open(kService, kUser);
  ASSERT_TRUE(entry);
  auto read = (*entry)->read();
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().not_found) << read.error().error.message;
  DataKeySource source(*store);
  auto key = source.data_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message.rfind("Datenschluessel konnte nicht gelesen werden: ", 0), 0u);

  // The stored key was not replaced: still one item, not modified since locking.
  EXPECT_EQ(item_state(), before);
}

TEST(KeyringAbsent, NoServiceIsAnError) {
  if (!g_skip_reason.empty()) BJW_PEER_UNAVAILABLE(g_skip_reason);
  // A fresh process of this binary without a session bus (a fork would share
  // the D-Bus connection of this one).
  ::setenv("BJW_KEYRING_NOBUS", "1", 1);
  int rc = run_with_input({"/proc/self/exe"}, "");
  ::unsetenv("BJW_KEYRING_NOBUS");
  EXPECT_EQ(rc, 0);
}

int check_without_bus() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bjw-bus", 1);
  auto store = platform::make_system_credential_store();
  DataKeySource source(*store);
  auto key = source.data_key();
  bool ok = !key && key.error().message.rfind("Zugriff auf den OS-Credential-Store fehlgeschlagen: ", 0) == 0;
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace bjw

int main(int argc, char** argv) {
  if (std::getenv("BJW_KEYRING_NOBUS") != nullptr) return bjw::check_without_bus();
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  ::signal(SIGPIPE, SIG_IGN);  // a peer that ended early must not end this process
  // Declared in this order so that the daemon ends first, then the bus, then
  // the folder goes.
  bjw::test::TempDir home;
  bjw::test::OwnedProcess bus, keyring;
  const std::string h = home.path().string();
  ::setenv("HOME", h.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", h.c_str(), 1);
  bjw::g_skip_reason = bjw::test::start_bus(bus, h);
  GDBusConnection* connection = nullptr;
  if (bjw::g_skip_reason.empty()) bjw::g_skip_reason = bjw::test::start_keyring(keyring, connection, bjw::kPassword);
  const int rc = RUN_ALL_TESTS();
  keyring.stop();
  bus.stop();
  if (connection != nullptr) g_object_unref(connection);
  return rc;
}
