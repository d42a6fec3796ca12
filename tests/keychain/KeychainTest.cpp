// The credential logic against an in-memory keychain item.
#include "core/Keychain.h"
#include "core/DAVClient.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// One item in memory, with the results of the system keychain; each operation's status can be forced.
class MemoryItemStore : public SecItemStore {
public:
    int update(const std::string& data) override {
        calls.push_back("update");
        if (updateStatus) return *updateStatus;
        if (!item) return errSecItemNotFound;
        item = data;
        return errSecSuccess;
    }
    int add(const std::string& data) override {
        calls.push_back("add");
        ++items;
        item = data;
        return addStatus;
    }
    int copyMatching(std::string& data) override {
        calls.push_back("copyMatching");
        if (copyStatus) {
            data = "ada@example.org\nfrom-a-failed-read";
            return *copyStatus;
        }
        if (!item) return errSecItemNotFound;
        data = *item;
        return errSecSuccess;
    }
    int remove() override {
        calls.push_back("remove");
        if (!item) return errSecItemNotFound;
        item.reset();
        items = 0;
        return errSecSuccess;
    }

    std::optional<std::string> item;
    int items = 0; // items created and not deleted
    std::vector<std::string> calls;
    std::optional<int> updateStatus;
    std::optional<int> copyStatus;
    int addStatus = errSecSuccess;
};

std::optional<Credential> loadStored(const std::string& bytes) {
    MemoryItemStore store;
    store.item = bytes;
    return Keychain(store).loadCredential();
}

using Calls = std::vector<std::string>;

} // namespace

TEST(Keychain, SaveReplacesTheOneItemInPlaceAndAddsOnlyWhenItIsMissing) {
    MemoryItemStore store;
    Keychain keychain(store);

    keychain.saveCredential("ada@example.org", "first");
    EXPECT_EQ(store.calls, (Calls{"update", "add"}));
    EXPECT_EQ(store.item, "ada@example.org\nfirst");

    store.calls.clear();
    keychain.saveCredential("ada@example.org", "second");
    EXPECT_EQ(store.calls, (Calls{"update"}));
    EXPECT_EQ(store.items, 1);
    EXPECT_EQ(store.item, "ada@example.org\nsecond");

    // A failed update (a locked keychain, refused access) must not add a second item.
    store.calls.clear();
    store.updateStatus = -25308;
    keychain.saveCredential("ada@example.org", "third");
    EXPECT_EQ(store.calls, (Calls{"update"}));
    EXPECT_EQ(store.item, "ada@example.org\nsecond");

    // A failed add is not reported; the credential is simply missing afterwards.
    MemoryItemStore failing;
    failing.addStatus = -25291;
    Keychain(failing).saveCredential("ada@example.org", "pw");
    EXPECT_EQ(failing.calls, (Calls{"update", "add"}));
}

TEST(Keychain, StoresExactlyAddressLineFeedPasswordAsUTF8) {
    MemoryItemStore store;
    Keychain keychain(store);
    const std::string email = "zo\xC3\xAB@example.org";           // zoë
    const std::string password = "p\xC3\xA4ss w\xC3\xB6rd:\n2\t"; // päss wörd:, a line feed, 2, a tab
    keychain.saveCredential(email, password);
    EXPECT_EQ(store.item, email + "\n" + password);

    const auto loaded = keychain.loadCredential();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->email, email);
    EXPECT_EQ(loaded->password, password);
}

TEST(Keychain, EveryFailedReadIsNoCredential) {
    MemoryItemStore empty;
    EXPECT_FALSE(Keychain(empty).loadCredential());

    // Data handed back together with a failure status is not trusted.
    for (const int status : {-25308, -25293, -25291, 1, -1}) {
        MemoryItemStore failing;
        failing.copyStatus = status;
        EXPECT_FALSE(Keychain(failing).loadCredential()) << status;
    }

    // Bytes that are not UTF-8: a stray byte, a cut sequence, an overlong form, a surrogate.
    EXPECT_FALSE(loadStored("ada@example.org\npw\xFF"));
    EXPECT_FALSE(loadStored("ada@example.org\npw\xC3"));
    EXPECT_FALSE(loadStored("ada@example.org\xC0\xAE\npw"));
    EXPECT_FALSE(loadStored("ada@example.org\npw\xED\xA0\x80"));
}

TEST(Keychain, SplitsAtTheFirstLineFeedThatEndsANonEmptyPiece) {
    struct Case {
        std::string stored;
        std::optional<Credential> expected;
    };
    const std::vector<Case> cases = {
        {"ada@example.org\ns3cret", Credential{"ada@example.org", "s3cret"}},
        {"ada@example.org", std::nullopt},                                // no line feed
        {"ada@example.org\n", std::nullopt},                              // empty password
        {"", std::nullopt},                                               // empty item
        {"\n", std::nullopt},                                             //
        {"\n\n\n", std::nullopt},                                         //
        {"\nada@example.org\npw", Credential{"ada@example.org", "pw"}},   // leading piece dropped
        {"\n\nada@example.org\npw", Credential{"ada@example.org", "pw"}}, //
        {"\nada@example.org", std::nullopt},                              // one piece left
        {"ada@example.org\n\npw", Credential{"ada@example.org", "\npw"}}, // password keeps the 2nd
        {"ada@example.org\n\n", Credential{"ada@example.org", "\n"}},     //
        {"ada@example.org\npw\nmore\n", Credential{"ada@example.org", "pw\nmore\n"}},
        {"ada@example.org\r\npw", std::nullopt},                                      // CR LF is one character
        {"\r\nada@example.org", std::nullopt},                                        //
        {"ada@example.org\r\n\npw", Credential{"ada@example.org\r\n", "pw"}},         // the bare LF separates
        {"ada@example.org\npw\r\nx", Credential{"ada@example.org", "pw\r\nx"}},       //
        {"ada@example.org\r\rpw\n", std::nullopt},                                    // CR alone is no separator
        {"ada\r@example.org\n\r", Credential{"ada\r@example.org", "\r"}},             //
        {"ada@example.org\n\xCC\x81pw", Credential{"ada@example.org", "\xCC\x81pw"}}, // mark after LF
    };
    for (const auto& c : cases) {
        const auto loaded = loadStored(c.stored);
        ASSERT_EQ(loaded.has_value(), c.expected.has_value()) << testing::PrintToString(c.stored);
        if (loaded) {
            EXPECT_EQ(loaded->email, c.expected->email) << testing::PrintToString(c.stored);
            EXPECT_EQ(loaded->password, c.expected->password) << testing::PrintToString(c.stored);
        }
    }
}

TEST(Keychain, DeleteRemovesTheItemAndIsHarmlessTwice) {
    MemoryItemStore store;
    Keychain keychain(store);
    keychain.saveCredential("ada@example.org", "pw");
    keychain.deleteCredential();
    EXPECT_FALSE(keychain.loadCredential());
    keychain.deleteCredential();
    EXPECT_FALSE(keychain.loadCredential());
    EXPECT_EQ(store.calls, (Calls{"update", "add", "remove", "copyMatching", "remove", "copyMatching"}));

    // Saving after a delete creates the item anew.
    keychain.saveCredential("ada@example.org", "again");
    const auto loaded = keychain.loadCredential();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->password, "again");
}

TEST(Keychain, MakeClientSendsTheCredentialInOrder) {
    const auto client = makeClient("https://vault.example.org", Credential{"zo\xC3\xAB@example.org", "p\xC3\xA4ss:w"});
    ASSERT_TRUE(client);
    EXPECT_EQ(client->baseURL(), "https://vault.example.org");
    EXPECT_EQ(client->authorization(), "Basic em/Dq0BleGFtcGxlLm9yZzpww6Rzczp3"); // "zoë@example.org:päss:w"
}
