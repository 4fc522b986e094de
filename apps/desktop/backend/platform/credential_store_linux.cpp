// The Secret Service (gnome-keyring, KWallet) through libsecret. An entry is one
// item with the attributes "service" and "user" in the default collection.
#include <libsecret/secret.h>

#include <cstring>

#include "platform/credential_store.h"

namespace bjw::platform {
namespace {

// The table stays static because libsecret keeps using the pointer after the call. With
// SECRET_SCHEMA_NONE a search also matches on the schema name, so changing that name would leave
// earlier items unfound. The entry with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.quenmoor.brenviajunkwarden.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes over `error` and frees it, so callers must not touch it afterwards. A null error, or one
// without a message, gives the bare code with no cause.
Error gerror_text(ErrorCode what, GError* error) {
  Error out(what);
  if (error != nullptr && error->message != nullptr) out = out.with_cause(error->message);
  if (error != nullptr) g_error_free(error);
  return out;
}

// Owns the list and one reference per item, so every early return in read() and remove() releases
// both. An empty list is a null pointer, which g_list_free_full accepts.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

class SecretServiceEntry final : public CredentialEntry {
 public:
  // Takes over the caller's reference to `service` without adding one; the destructor gives it
  // back.
  SecretServiceEntry(SecretService* service, std::string svc, std::string user)
      : service_(service), svc_(std::move(svc)), user_(std::move(user)) {}
  ~SecretServiceEntry() override { g_object_unref(service_); }

  // Searches, unlocks if necessary, then loads and copies the secret. Only an empty search result
  // sets the first field of CredentialReadError to true; a failed search, a locked keyring or an
  // unreadable secret sets it to false, so callers can tell "absent" from "could not look".
  CredentialRead read() override {
    ItemList found;
    if (auto r = search(found); !r) return std::unexpected(CredentialReadError{false, r.error()});
    if (found.items == nullptr)
      return std::unexpected(CredentialReadError{true, Error(ErrorCode::credential_not_found)});
    // With several matches, the first one is read. The pointer is borrowed from `found`, which
    // must outlive its use.
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (auto r = unlock(item); !r) return std::unexpected(CredentialReadError{false, r.error()});
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error))
      return std::unexpected(
          CredentialReadError{false, gerror_text(ErrorCode::secret_unreadable, error)});
    // The search does not load secrets, so the load above has to come first. This call returns a
    // reference that must be released, or null when no secret is there.
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr)
      return std::unexpected(
          CredentialReadError{false, Error(ErrorCode::secret_unreadable).with_cause(Error(ErrorCode::entry_locked))});
    gsize length = 0;
    // `bytes` points into `value`, so the copy is made before the unref. Passing the length keeps
    // zero bytes inside the secret.
    const gchar* bytes = secret_value_get(value, &length);
    SecretText text(std::string(bytes, length));
    secret_value_unref(value);  // libsecret wipes its secure memory
    return text;
  }

  Result<void> write(std::string_view secret) override {
    GHashTable* attributes = attributes_table();
    // The explicit length is needed because a string_view need not end in a zero byte.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                          "text/plain");
    GError* error = nullptr;
    std::string label = svc_ + " " + user_;
    // Storing with the same attributes replaces the existing item, so a repeated write does not
    // pile up duplicates. The label is only what keyring programs display; searches go by the
    // attributes.
    gboolean ok = secret_service_store_sync(service_, schema(), attributes,
                                            SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                            nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!ok) return std::unexpected(gerror_text(ErrorCode::entry_not_stored, error));
    return {};
  }

  Result<void> remove() override {
    ItemList found;
    if (auto r = search(found); !r) return r;
    if (found.items == nullptr) return fail(ErrorCode::credential_not_found);
    // Deletes every match, not just the one read() would return. The first failure ends the loop,
    // and items deleted before it stay deleted.
    for (GList* l = found.items; l != nullptr; l = l->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
        return std::unexpected(gerror_text(ErrorCode::entry_not_deleted, error));
    }
    return {};
  }

 private:
  GHashTable* attributes_table() const {
    return secret_attributes_build(schema(), "service", svc_.c_str(), "user", user_.c_str(),
                                   nullptr);
  }

  // Locked items are found too (SECRET_SEARCH_ALL without UNLOCK), so that a
  // locked keyring is reported as locked instead of "not found".
  Result<void> search(ItemList& out) {
    GHashTable* attributes = attributes_table();
    GError* error = nullptr;
    out.items = secret_service_search_sync(service_, schema(), attributes, SECRET_SEARCH_ALL,
                                           nullptr, &error);
    g_hash_table_unref(attributes);
    // Success is judged by `error` and not by the list, because a null list is also the normal
    // answer when nothing matches.
    if (error != nullptr) return std::unexpected(gerror_text(ErrorCode::keyring_search_failed, error));
    return {};
  }

  Result<void> unlock(SecretItem* item) {
    if (!secret_item_get_locked(item)) return {};
    // A one-element list on the stack, borrowed for the call; it must not be passed to
    // g_list_free.
    GList one = {item, nullptr, nullptr};
    GError* error = nullptr;
    secret_service_unlock_sync(service_, &one, nullptr, nullptr, &error);
    if (error != nullptr) return std::unexpected(gerror_text(ErrorCode::keyring_locked, error));
    // The call can end without a GError and still leave the item locked, for instance when the
    // user dismisses the prompt, so the state is asked for again.
    if (secret_item_get_locked(item)) return fail(ErrorCode::keyring_locked);
    return {};
  }

  SecretService* service_;  // one reference, owned
  std::string svc_;
  std::string user_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                std::string_view user) override {
    GError* error = nullptr;
    // Opening the session here makes an unreachable service fail in open() instead of at the first
    // read or write. The returned reference passes to the entry.
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (s == nullptr) return std::unexpected(gerror_text(ErrorCode::secret_service_unreachable, error));
    return std::make_unique<SecretServiceEntry>(s, std::string(service), std::string(user));
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace bjw::platform
