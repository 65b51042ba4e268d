/*
 * Finds, stores and removes secrets over libsecret's blocking calls, turning each reported failure
 * into a Message error. The three calls share one schema and the same two attributes, so what one
 * stores the others can find. Each call connects or goes through libsecret afresh and keeps no
 * state between calls. A keyring that stays locked gets its own exact text, which the lock test
 * recognises, apart from the other failures. GLib objects are held by owning pointers with
 * matching deleters, so an early return releases them.
 */
#include "platform/keychain_secret.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace velmar_lib::keychain_secret {

using velmar_core::Result;
using velmar_core::Status;
using velmar_core::error::Error;

namespace {

// Items are matched by their two attributes only, so items written by other programs under the
// same service and account are found too.
const SecretSchema* schema() {
    // Static because libsecret gets its address on each call. The null entry ends the attribute
    // list. The two names must stay the same as those in attributes(), store and clear, or items
    // already stored would no longer be found.
    static const SecretSchema kSchema = {"app.velmar.desktop.Secret",
                                         SECRET_SCHEMA_DONT_MATCH_NAME,
                                         {
                                             {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         },
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &kSchema;
}

// unique_ptr skips its deleter for a null pointer, so none of these deleters tests for null.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
// Frees the nodes and drops one reference per element, so it fits only lists that own their
// elements.
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// Takes ownership of `raw` and frees it; null is allowed and leaves out the detail. With "search
// failed" and a GLib message "timeout" the text is "keyring: search failed: timeout".
Error keyring_error(std::string_view what, GError* raw) {
    std::unique_ptr<GError, ErrorFree> e(raw);
    std::string text = "keyring: " + std::string(what);
    if (e && e->message) text += std::string(": ") + e->message;
    return Error::message(std::move(text));
}

// The table frees its keys and values with g_free, so each one put in must be a g_strdup copy, the
// literals included.
std::unique_ptr<GHashTable, HashUnref> attributes(const std::string& service,
                                                  const std::string& account) {
    std::unique_ptr<GHashTable, HashUnref> table(
        g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(account.c_str()));
    return table;
}

}  // namespace

// Compares the whole text, so the locked failure is built straight from kLockedText; passing it
// through keyring_error would add a second prefix and the test would miss it.
bool is_locked(const Error& failure) {
    return failure.kind() == velmar_core::error::Kind::Message && failure.text() == kLockedText;
}

Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account) {
    // A string_view need not end in a null byte, while the C calls need text that does; hence the
    // copies.
    const std::string s(service), a(account);
    GError* raw = nullptr;
    // Opens the session along with the connection, as secrets travel over it.
    std::unique_ptr<SecretService, ObjectUnref> secrets(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    if (!secrets) return keyring_error("the Secret Service is not available", raw);
    // After an automatic login the keyring is locked: the unlock flag lets the desktop ask for
    // its password instead of the item seeming absent.
    std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
        secrets.get(), schema(), attributes(s, a).get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &raw));
    // An empty GList is a null pointer, so a null result means either no match or a failure; only
    // `raw` tells them apart.
    if (raw) return keyring_error("search failed", raw);
    bool locked = false;
    // The first readable item wins. A locked one is only noted, so with one locked and one
    // readable item the caller still gets the secret.
    for (GList* at = items.get(); at; at = at->next) {
        SecretItem* item = SECRET_ITEM(at->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        // The getter hands over a reference, which the deleter drops.
        std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
        if (!value) return keyring_error("the secret could not be read", nullptr);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        // `bytes` points into `value`, so it is copied before `value` goes out of scope. The
        // explicit length keeps null bytes inside the secret.
        return std::optional<std::string>(std::string(bytes, length));
    }
    // Reached only when no item was readable: a locked match is a failure, while no match at all
    // is an empty success.
    if (locked) return Error::message(std::string(kLockedText));
    return std::optional<std::string>();
}

namespace {

// A store into a locked collection fails instead of asking, so the unlock comes first.
Status unlock_default_collection(SecretService* secrets) {
    GError* raw = nullptr;
    std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_for_alias_sync(
        secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    if (raw) return keyring_error("the default keyring could not be read", raw);
    // None yet: the store makes it, and the desktop asks for its new password.
    if (!collection || !secret_collection_get_locked(collection.get())) return {};
    // This list only borrows the collection, so its nodes alone are freed below; `unlocked` owns
    // references to its elements and needs the full free.
    GList* objects = g_list_append(nullptr, collection.get());
    GList* unlocked = nullptr;
    secret_service_unlock_sync(secrets, objects, nullptr, &unlocked, &raw);
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    // The unlock's own error is dropped because the collection's state afterwards decides: a
    // declined prompt may leave no error, yet the collection is still locked.
    if (raw) g_error_free(raw);
    if (secret_collection_get_locked(collection.get()))
        return Error::message(std::string(kLockedText));
    return {};
}

}  // namespace

Status store(std::string_view service, std::string_view account, std::string_view secret) {
    const std::string s(service), a(account), value(secret);
    // The label is only what a keyring viewer shows; lookups go by the attributes. Service "app"
    // and account "token" give "app token".
    const std::string label = s + " " + a;
    GError* raw = nullptr;
    std::unique_ptr<SecretService, ObjectUnref> secrets(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    if (!secrets) return keyring_error("the Secret Service is not available", raw);
    VTRY(unlock_default_collection(secrets.get()));
    // The attributes are passed as name and value pairs in variable arguments, so each must be a
    // plain C string and the closing null must stay.
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                    value.c_str(), nullptr, &raw, "service", s.c_str(), "account",
                                    a.c_str(), nullptr))
        return keyring_error("the secret could not be stored", raw);
    return {};
}

Status clear(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    GError* raw = nullptr;
    // The returned flag is ignored because it is false both for a failure and for nothing removed;
    // `raw` is set only for a failure.
    secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(),
                               nullptr);
    if (raw) return keyring_error("the secret could not be removed", raw);
    return {};
}

}  // namespace velmar_lib::keychain_secret
