/*
 * Checks the move in the other direction, from a signed-in account into the local storage, whether
 * or not the server has the notes yet. The fixture builds an account with synced and unsynced
 * content, move_to_local copies it, and the tests open the local storage on its own to compare
 * names and bytes. The local storage needs a PIN before the move, and the account stays the
 * current session throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "data/local.hpp"
#include "data/lock.hpp"
#include "support/server_fixture.hpp"

namespace {

using namespace velmar_lib;
using velmar_test::error_text;
using velmar_test::must;
namespace role = velmar_core::model::role;

class MoveToLocalTest : public velmar_test::ServerTest {
protected:
    // Anna's account with a note the server has, then a note and a file made while it could
    // not be reached: the server has neither.
    void SetUp() override {
        add_user("anna", "secret");
        sign_in("anna", "secret");
        account = must(current(state));
        // Borrowed from the session, which the account field keeps alive.
        const velmar_core::db::Db& db = account->db();
        const std::string workspace =
            must(db.create_node(
                     {.name = "Работа", .parent_id = std::nullopt, .role = role::workspace}))
                .node.id;
        const std::string category =
            must(db.create_node({.name = "Планы", .parent_id = workspace, .role = role::category}))
                .node.id;
        must(db.create_node({.name = "Отправленная",
                             .parent_id = category,
                             .role = role::document,
                             .content = "на сервере"}));
        // The sync splits the content in two: what was made above is on the server, what follows
        // exists only in the account's database.
        must(account->sync());
        must(db.create_node({.name = "Неотправленная",
                             .parent_id = category,
                             .role = role::document,
                             .content = "только здесь"}));
        must(db.create_resource(category, "план.txt", "text/plain", "байты плана"));
    }

    // ASSERT macros can't be used in a function that returns a value, so a missing role is
    // recorded as a failure and an empty id is returned.
    static std::string first_of(const velmar_core::db::Db& db, int wanted) {
        for (const auto& row : must(db.list_visible()))
            if (row.node.role == wanted) return row.node.id;
        ADD_FAILURE() << "no node of role " << wanted;
        return {};
    }

    // The local storage's notes and files, name to text (a file's text is its bytes).
    std::map<std::string, std::string> local_contents() {
        // Opened beside the current session and not made current, so looking into the local
        // storage does not disturb the account.
        SharedSession local = must(open_local_session(state));
        std::map<std::string, std::string> out;
        for (const auto& row : must(local->db().list_visible())) {
            if (row.node.role == role::document) out[row.node.name] = row.node.content.value_or("");
            if (row.node.role == role::resource)
                out[row.node.name] =
                    must(local->db().get_blob(row.node.id)).value_or(std::string("(no bytes)"));
        }
        return out;
    }

    SharedSession account;
};

// Moves twice. The first move brings everything, the second only what was written in between, and
// neither changes the account.
TEST_F(MoveToLocalTest, BringsEveryNoteAndFileOnceAndLeavesTheAccountAsItWas) {
    EXPECT_EQ(error_text(move_to_local(state, "Аня")), "a PIN is required for the local storage");
    // This PIN belongs to the local storage's own folder, the one lock_dir(true) names.
    must(lock::set_pin(must(lock_dir(true)), "654321"));
    const std::size_t account_rows = must(account->db().list_visible()).size();

    MovedToLocal first = must(move_to_local(state, "Аня"));
    // Here only documents count as notes: the workspace and the category are not in the 2.
    EXPECT_EQ(first.imported.notes, 2u);
    EXPECT_EQ(first.imported.files, 1u);
    EXPECT_EQ(first.files_not_here, 0u);
    const std::map<std::string, std::string> expected = {{"Отправленная", "на сервере"},
                                                         {"Неотправленная", "только здесь"},
                                                         {"план.txt", "байты плана"}};
    EXPECT_EQ(local_contents(), expected);
    EXPECT_EQ(must(must(open_local_session(state))->cached_user())->username, "Аня");

    // A second move skips what the first brought; a note written since comes alone.
    must(account->db().create_node({.name = "Позже",
                                    .parent_id = first_of(account->db(), role::category),
                                    .role = role::document,
                                    .content = "новое"}));
    // The storage already has a user, so the new name is ignored and the old one is expected
    // below.
    MovedToLocal second = must(move_to_local(state, "Другое имя"));
    EXPECT_EQ(second.imported.notes, 1u);
    EXPECT_EQ(second.imported.files, 0u);
    // The two notes and the file from the first move make 3; the check sets a lower bound, so
    // further skipped nodes do not break it.
    EXPECT_GE(second.imported.skipped_existing, 3u);
    std::map<std::string, std::string> after = expected;
    after["Позже"] = "новое";
    EXPECT_EQ(local_contents(), after);
    EXPECT_EQ(must(must(open_local_session(state))->cached_user())->username, "Аня");

    // The account stays current and whole, and the move leaves no archive behind.
    EXPECT_EQ(must(current(state)).get(), account.get());
    // One more row than before, for the note written between the moves.
    EXPECT_EQ(must(account->db().list_visible()).size(), account_rows + 1);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("move-to-local"), std::string::npos)
            << entry.path();
}

TEST_F(MoveToLocalTest, TheLocalStorageIsNotMovedIntoItself) {
    must(lock::set_pin(must(lock_dir(true)), "654321"));
    // This makes the local storage current, so source and target would be the same database.
    must(create_local(state, "Аня"));
    EXPECT_EQ(error_text(move_to_local(state, "Аня")),
              "the open notes are the local storage's already");
}

}  // namespace
