// AppDelegate and the command-line pass through fakes of the desktop and a vault in memory on loopback.

#include "app/AppFakes.h"
#include "core/CommandLineSync.h"

#include <sstream>

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const std::string ada = "ada@example.org", syncItem = "Sync Contacts Now", hourly = "Sync Hourly",
                  connectItem = "Connect\u2026";
const std::string denied =
    "Contacts access was denied. Allow it in System Settings \u2192 Privacy & Security \u2192 Contacts.";

// A connected program whose server is the vault, with six contacts: one nameless, two of one name.
struct Connected : AppHarness {
    MemoryVault vault;
    Connected() {
        strings[AppDelegate::serverURLKey] = vault.server.url();
        store(ada, "s3cret pw");
        book.people = {person("Ada", "King"),     person("ada", "king"),    {"", "", "", "", {"x@example.org"}, {}},
                       person("Grace", "Hopper"), person("Alan", "Turing"), person("Edsger\nW")};
        relaunch();
    }
};

TEST(App, FirstLaunchSetsItsDefaultsOnceAndWaitsForTheKeyringWithoutBlocking) {
    AppHarness h;
    h.store(ada, "pw");
    h.launch();
    EXPECT_EQ(h.shown(), "sync:Sync Contacts Now^s|autoSync:Sync Hourly[x]|loginItem:Start at Login[x]|"
                         "accountSeparator:|connectedAs:Connected as ada@example.org[-]|disconnect:Disconnect|"
                         "server:Server: peltwick.app\u2026|quitSeparator:|quit:Quit^q|");
    // Later launches keep what the user chose; a failed toggle is alerted before the menu shows it.
    h.strings[AppDelegate::autoSyncKey] = "false";
    h.loginItem = LoginItemService::Status::notRegistered;
    h.launch(); // registers no second time
    h.loginFailure = "Read-only file system";
    h.whileAlertOpen = [&, menus = h.menus.size()] { EXPECT_EQ(h.menus.size(), menus); };
    h.choose("Start at Login");
    EXPECT_EQ(h.alerts, Strings{"Could not update the login item: Read-only file system"});
    EXPECT_TRUE(h.shows("autoSync:Sync Hourly|loginItem:Start at Login|")) << h.shown();
}

TEST(App, TheMenuShowsTheKeyringsLastAnswerAndWaitsWhileANewOneIsOverdueOrFailed) {
    AppHarness h;
    h.relaunch();
    h.store(ada, "pw"); // behind the program's back: at once the last answer, then the fresh one
    h.click(hourly);
    EXPECT_TRUE(h.shows(connectItem));
    h.runAll();
    EXPECT_TRUE(h.shows("Connected as " + ada));
    // A read not answered within half a second: waiting, sync disabled, until the answer comes.
    h.click(hourly);
    h.advance(499ms);
    EXPECT_TRUE(h.shows("Connected as " + ada));
    h.advance(1ms);
    EXPECT_TRUE(h.shows("Now[-]") && h.shows("Waiting for the keyring\u2026")) << h.shown();
    h.runAll();
    // A read made before a disconnect does not bring the credential back when it answers after it.
    h.click(hourly);
    h.click("Disconnect");
    ASSERT_EQ(h.runAll(1), 1);
    EXPECT_TRUE(h.shows(connectItem));
    h.runAll();
    // A failed read is no "none": the menu keeps waiting; a keyring without the item is disconnected.
    for (const auto& [status, shown] :
         {std::pair{SecItemStore::errSecIO, "Waiting for"}, {SecItemStore::errSecItemNotFound, connectItem.c_str()}}) {
        h.secItems.failure = status;
        h.choose(hourly);
        EXPECT_TRUE(h.shows(shown)) << status;
    }
}

TEST(App, APassShowsItsLineAndWritesItsReportAndNoSecondPassStartsMeanwhile) {
    Connected h;
    h.vault.put("grace-hopper.md", "mine\n");
    h.vault.failUpload(2, MemoryVault::Fault::status, 412); // made by someone else after the listing
    h.click(syncItem);
    h.onAction(MenuAction::syncNow); // a shortcut may come before the menu says "Syncing…"
    h.advance(1h);                   // and a tick
    h.runAll();
    EXPECT_TRUE(h.shows("Now^s|lastSync:Last sync 12/6/26, 10:00 AM: 2 added, 4 already in your vault[-]|autoSync:"));
    EXPECT_EQ(h.reports.last,
              "Peltwick Importer: sync of 12/6/26, 10:00 AM\nServer: " + h.vault.server.url() +
                  "\n2 added, 4 already in your vault\n\nadded    ada-king.md (Ada King)\n"
                  "skipped  ada-king.md (ada king): an earlier contact of this sync, Ada King, has that file name\n"
                  "skipped  a contact without a name (x@example.org)\n"
                  "skipped  grace-hopper.md (Grace Hopper): a note of that name is already in the vault\n"
                  "skipped  alan-turing.md (Alan Turing): the server said the file exists\n"
                  "added    edsger-w.md (Edsger W)\n");
    h.secItems.failure = SecItemStore::errSecIO; // a tick without a credential: no pass
    h.advance(1h);
    h.runAll();
    EXPECT_EQ(h.book.accessRequests, 1);
    EXPECT_TRUE(h.alerts.empty());
}

TEST(App, AFailedPassAlertsOnceWhileTheMenuStillSaysSyncingAndNotAfterTheDelegateIsGone) {
    Connected h;
    h.whileAlertOpen = [&] { EXPECT_TRUE(h.shows("sync:Syncing\u2026[-]")); };
    h.book.granted = false;
    h.choose(syncItem);
    h.book.granted = true;
    h.vault.server.enqueue(ScriptedHttpServer::Reply::status(401)); // on the listing: a text of its own
    h.choose(syncItem);
    h.book.readFails = true;
    h.choose(syncItem);
    EXPECT_TRUE(h.shows("Now^s|autoSync:")) << "no last-sync line";
    EXPECT_EQ(h.reports.last, "Peltwick Importer: sync of 12/6/26, 10:00 AM\nServer: " + h.vault.server.url() +
                                  "\nThe sync stopped with an error.\n\nError: No address book was found in "
                                  "/nonexistent/contacts.\n");
    h.click(syncItem);
    ASSERT_EQ(h.runAll(1), 1); // the pass is under way
    h.click(hourly);           // and a keyring read
    const auto menus = h.menus.size();
    h.app.reset();
    EXPECT_EQ(h.runAll(), 2);
    EXPECT_EQ(h.menus.size(), menus);
    EXPECT_EQ(h.alerts, (Strings{denied,
                                 "The app password was rejected \u2014 it may have been revoked. Mint a new one on the "
                                 "peltwick setup page and Connect again.",
                                 "No address book was found in /nonexistent/contacts."}));
}

TEST(App, ChangesWhileAPassRunsApplyFromTheNextPass) {
    Connected h;
    h.click(syncItem);
    ASSERT_EQ(h.runAll(1), 1); // the keyring's answer: the pass has its client, its work waits
    h.click("Disconnect");
    EXPECT_TRUE(h.shows("sync:Syncing\u2026[-]") && h.shows(connectItem));
    h.answers = {"http://localhost:1/"};
    h.click("Server: 127.0.0.1\u2026");
    EXPECT_TRUE(h.shows("Server: localhost\u2026"));
    h.runAll();
    EXPECT_TRUE(h.shows("lastSync:Last sync 12/6/26, 10:00 AM: 4 added, 2 already in your vault"));
    EXPECT_FALSE(h.secItems.data);
}

TEST(App, TheHourlyCountdownStartsAtLaunchAndAgainWhenSwitchedOn) {
    AppHarness h;
    h.store(ada, "pw");
    h.book.granted = false; // each pass ends at the access request
    h.launch();             // 10:00; off at 12:30, on again at 14:30
    const std::tuple<std::chrono::seconds, int, bool> steps[] = {{3599s, 0, false}, {1s, 1, false},    {5400s, 2, true},
                                                                 {7200s, 2, true},  {3599s, 2, false}, {1s, 3, false}};
    for (const auto& [step, passes, toggle] : steps) {
        h.advance(step);
        h.runAll();
        EXPECT_EQ(h.book.accessRequests, passes) << h.now.count();
        if (toggle) h.choose(hourly);
    }
}

TEST(App, ConnectAsksTwiceAndSaysWhenTheKeyringDidNotStoreTheCredential) {
    Connected h;
    h.choose("Disconnect");
    // Cancel or a blank answer ends it silently; an accepted credential the keyring did not store is said so.
    h.answers = {std::nullopt,  " \t\u00a0\n", ada, std::nullopt, ada, "\u2003 \r\n", "  \u00a0ADA@Example.ORG\n",
                 "\ts3cret pw "};
    for (int i = 0; i < 4; ++i)
        h.choose(connectItem);
    EXPECT_FALSE(h.secItems.data);
    h.secItems.failure = SecItemStore::errSecNotAvailable;
    h.choose(connectItem);
    ASSERT_EQ(h.prompts.size(), 8u);
    EXPECT_EQ(h.prompts[0].messageText + "|" + h.prompts[0].informativeText + "|" + h.prompts[0].placeholder,
              "Connect to peltwick|Your peltwick email address.|you@example.com");
    EXPECT_EQ(h.prompts[3].informativeText, "Mint a device password on the peltwick setup page (" +
                                                h.vault.server.url() + "/app) and paste it here.");
    EXPECT_TRUE(h.prompts[3].secure);
    EXPECT_EQ(h.alerts, Strings{"The server accepted the app password, but it could not be stored: no desktop keyring "
                                "(Secret Service) is available, or it stayed locked. Unlock or set up your keyring, "
                                "then connect again."});
    EXPECT_EQ(h.vault.server.requests().back().header("Authorization"), "Basic YWRhQGV4YW1wbGUub3JnOnMzY3JldCBwdw==");
}

TEST(App, AServerAddressIsHttpsOrOnTheLoopbackHostAndStoredAsTyped) {
    AppHarness h;
    h.loginFailure = "Permission denied"; // a failed first registration is not alerted
    h.answers = {
        "http://example.org", "http://localhost.example.org",        "http://[::1]:8080", "", "http://localhost:8080",
        "ftp://127.0.0.1/x",  "https://vault.example.org:8443/path/"};
    h.launch();
    for (std::size_t i = 0; i < h.answers.size(); ++i)
        h.onAction(MenuAction::setServer);
    EXPECT_EQ(h.alerts, Strings(4, "Enter an https:// URL (plain http is allowed only for localhost)."));
    EXPECT_EQ(h.prompts[4].initialText, "https://peltwick.app");
    EXPECT_EQ(h.prompts[6].initialText, "ftp://127.0.0.1/x");
    EXPECT_EQ(h.app->serverURL(), "https://vault.example.org:8443/path/");
}

TEST(CommandLineSync, SaysWhyThePassDidNotRunAndExitsWithItsStatus) {
    Connected h;
    h.secItems.workerOnly = false;
    h.book.granted = false;
    CommandLineSync::Services services{h, h, h.keychain, h.reports, h.makeStore};
    std::ostringstream out;
    for (const auto failure : {std::optional<int>{}, std::optional(SecItemStore::errSecIO),
                               std::optional(SecItemStore::errSecItemNotFound)}) {
        h.secItems.failure = failure;
        out << CommandLineSync::run(services, out, false) << "|"; // the status after what it printed
    }
    EXPECT_EQ(out.str(), denied + "\n1|The keyring (Secret Service) did not answer, so the stored credential could not "
                                  "be read.\n2|Not connected: the keyring holds no credential (or stays locked). Start "
                                  "Peltwick Importer and choose Connect\u2026 in its menu.\n2|");
    EXPECT_NE(h.reports.last.find("\nError: " + denied), std::string::npos);
}
