// The store watcher, stepped one pass at a time: no sleeps, the window's
// visibility and the clock come through the platform layer's fakes.
#include "intake_fixture.hpp"

#include "agent_inbox/drop/store_watcher.hpp"
#include "agent_inbox/store/file_cache.hpp"
#include "agent_inbox/store/lock.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_platform.hpp"

#include <chrono>
#include <functional>
#include <future>

namespace zelk::inbox::testing {
namespace {

using platform::fake::FakeApplication;
using platform::fake::FakeClock;

struct WatchedStore {
    explicit WatchedStore(std::vector<std::string> agents = {"ops"}) : s(std::move(agents)) {
        s.store().clock = &clock;
        show(true);
    }
    IntakeStore s;
    FakeClock clock;
    FakeApplication app;
    std::shared_ptr<platform::fake::FakeWindow> window = app.create_window("main");
    std::shared_ptr<InboxStore> handle{&s.store(), [](InboxStore*) {}};
    StoreWatcher watcher{app, handle};

    void show(bool visible) {
        window->script([visible](auto& w) { w.visible = visible; });
    }
    std::vector<platform::fake::EmittedEvent> take_events() {
        auto events = app.events();
        app.clear_events();
        return events;
    }
    // An agent's drop: written under a dot name, then renamed.
    void agent_drops(const std::string& name, const std::string& text, const std::string& agent = "ops") {
        write_file(s.drop_dir(agent) / ("." + name + ".tmp"), text);
        fs::rename(s.drop_dir(agent) / ("." + name + ".tmp"), s.drop_dir(agent) / name);
    }
};

// Every file counts as settled, so an unchanged inbox's view is kept (a
// file changed within the settling time always counts as changed).
struct AllSettled {
    AllSettled() { set_cache_settle_ns(-1'000'000'000'000'000'000LL); }
    ~AllSettled() { set_cache_settle_ns(kCacheSettleNs); }
};

nlohmann::json payload_of(const platform::fake::EmittedEvent& e) { return nlohmann::json::parse(e.payload_json); }

// The window's visibility is read on the watcher's own thread: a pass
// neither waits for nor wakes the main thread, which may be busy (here:
// held for the whole pass). A minimised window counts as hidden.
TEST(StoreWatcher, PassDoesNotWaitForTheMainThread) {
    WatchedStore w;
    w.agent_drops("b.json", item_drop("Volunteer rota for the Advent services, café included"));
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    std::promise<void> entered;
    w.app.post_to_main([held, &entered] {
        entered.set_value();
        held.wait();
    });
    entered.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    const bool emitted = w.watcher.pass();
    const auto took = std::chrono::steady_clock::now() - start;
    release.set_value();
    EXPECT_TRUE(emitted);
    EXPECT_LT(took, std::chrono::seconds(2)) << "the pass waited for the main thread";
    EXPECT_EQ(w.take_events().size(), 1u);

    w.window->script([](auto& win) { win.minimized = true; });
    EXPECT_FALSE(w.watcher.pass());
    w.window->script([](auto& win) { win.minimized = false; });
    EXPECT_TRUE(w.watcher.pass()) << "shown again: the first pass emits";
}

TEST(StoreWatcher, HiddenWindowLeavesTheStoreAlone) {
    WatchedStore w;
    w.show(false);
    w.agent_drops("a.json", item_drop("Weekly giving report for the finance team"));
    auto before = tree_marks(w.s.root());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(w.watcher.pass());
    EXPECT_EQ(tree_marks(w.s.root()), before);
    EXPECT_TRUE(w.take_events().empty());

    // Shown again: the first pass takes the drop and emits once.
    w.show(true);
    EXPECT_TRUE(w.watcher.pass());
    auto events = w.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "agent-inbox-changed");
    EXPECT_EQ(payload_of(events[0])["inboxes"][0]["queue"], nlohmann::json::array({1}));
    EXPECT_FALSE(w.s.in_drop("a.json"));
}

TEST(StoreWatcher, EmitsOnChangeOnly) {
    AllSettled settled;
    WatchedStore w;
    EXPECT_TRUE(w.watcher.pass()) << "the first visible pass always emits";
    ASSERT_EQ(w.take_events().size(), 1u);
    EXPECT_FALSE(w.watcher.pass()) << "no change: no event";
    EXPECT_TRUE(w.take_events().empty());

    w.agent_drops("a.json", item_drop("Weekly giving report for the finance team"));
    EXPECT_TRUE(w.watcher.pass());
    auto events = w.take_events();
    ASSERT_EQ(events.size(), 1u) << "a drop: one event";
    auto payload = payload_of(events[0]);
    EXPECT_EQ(payload["inboxes"][0]["items"][0]["title"], "Weekly giving report for the finance team");
    // The filing itself changed the folders the fingerprint looks at; once
    // that is seen, a pass with no change is quiet again.
    w.watcher.pass();
    w.take_events();
    EXPECT_FALSE(w.watcher.pass());
    EXPECT_TRUE(w.take_events().empty());

    // Hidden and shown with no change: the first pass emits again, a short
    // event naming no inbox.
    w.show(false);
    EXPECT_FALSE(w.watcher.pass());
    w.show(true);
    EXPECT_TRUE(w.watcher.pass());
    auto again = w.take_events();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(payload_of(again[0])["changes"]["inboxes"], nlohmann::json::array());
    EXPECT_EQ(payload_of(again[0])["inboxes"][0]["items"], nlohmann::json::array());
}

// The snapshot command's answer and the events are numbered in one run;
// each names the inboxes whose view differs from the text before it, and an
// event leaves out the item lists of the others.
TEST(StoreWatcher, EventsSayWhichInboxesChangedAndAbridgeTheOthers) {
    AllSettled settled;
    WatchedStore w({"weekly-reports", "cleanup-agent"});
    auto one = [&] {
        auto events = w.take_events();
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? nlohmann::json() : payload_of(events.back());
    };
    w.agent_drops("a.json", item_drop("Attendance by campus — été 2025"), "weekly-reports");
    ASSERT_TRUE(w.watcher.pass());
    auto first = one();
    EXPECT_EQ(first["changes"], nlohmann::json::parse(R"({"sequence":1,"inboxes":["weekly-reports","cleanup-agent"],"abridged":true})"))
        << "the first text names every inbox";
    EXPECT_EQ(first["inboxes"][0]["items"][0]["title"], "Attendance by campus — été 2025");
    w.watcher.pass();
    w.take_events();

    // The page asks for the snapshot: the whole of it, numbered next.
    auto answer = nlohmann::json::parse(shown_snapshot_answer(w.app, &w.s.store()));
    const auto number = answer["changes"]["sequence"].get<int>();
    EXPECT_GT(number, 1);
    EXPECT_FALSE(answer["changes"].contains("abridged"));
    EXPECT_EQ(answer["inboxes"][0]["items"].size(), 1u);
    EXPECT_FALSE(w.watcher.pass()) << "nothing changed since the answer: no event";
    EXPECT_TRUE(w.take_events().empty());

    // A drop for the other inbox: it alone is written whole.
    w.agent_drops("b.json", item_drop("Nettoyage des doublons ☕ — liste des familles"), "cleanup-agent");
    ASSERT_TRUE(w.watcher.pass());
    auto second = one();
    EXPECT_EQ(second["changes"]["sequence"], number + 1);
    EXPECT_EQ(second["changes"]["inboxes"], nlohmann::json::array({"cleanup-agent"}));
    EXPECT_EQ(second["changes"]["abridged"], true);
    EXPECT_EQ(second["inboxes"][1]["items"][0]["title"], "Nettoyage des doublons ☕ — liste des familles");
    // The unchanged inbox keeps its other fields; its lists are left out.
    const auto& kept = second["inboxes"][0];
    EXPECT_EQ(kept["agent"], "weekly-reports");
    EXPECT_EQ(kept["name"], answer["inboxes"][0]["name"]);
    EXPECT_EQ(kept["items"], nlohmann::json::array());
    EXPECT_EQ(kept["queue"], nlohmann::json::array());
    // Filled in from the answer, the event is the whole snapshot.
    auto filled = second;
    filled["inboxes"][0] = answer["inboxes"][0];
    filled.erase("changes");
    auto whole = nlohmann::json::parse(shown_snapshot_answer(w.app, &w.s.store()));
    whole.erase("changes");
    EXPECT_EQ(filled, whole);
}

TEST(StoreWatcher, ChangeEventTextAgainstThePreviousViews) {
    Snapshot s;
    s.available = true;
    auto view = [](std::string agent, std::string name) {
        InboxView v;
        v.agent = std::move(agent);
        v.name = std::move(name);
        return v;
    };
    s.inboxes = {view("weekly-reports", "Rapports hebdo — équipe"), view("cleanup-agent", "Nettoyage ☕")};
    // Views without kept text (failed or empty ones) always count as changed.
    auto without = nlohmann::json::parse(change_event_text(s, nullptr, 1).text);
    EXPECT_EQ(without["changes"]["inboxes"], nlohmann::json::array({"weekly-reports", "cleanup-agent"}));
    const auto previous = shown_views(s);
    auto again = nlohmann::json::parse(change_event_text(s, &previous, 2, ShownStore::Form::whole).text);
    EXPECT_EQ(again["changes"]["sequence"], 2);
    EXPECT_EQ(again["changes"]["inboxes"], nlohmann::json::array({"weekly-reports", "cleanup-agent"}));
    again.erase("changes");
    EXPECT_EQ(again, nlohmann::json::parse(*serialize_snapshot(s)));
}

// The first answer a page asks for: the inbox it lists first whole, the
// others with their open items and the runs made of them alone.
// Start forms of small stores: every item left out counts.
struct AnyStartForm {
    AnyStartForm() { set_start_leave_out_min(0); }
    ~AnyStartForm() { set_start_leave_out_min(kStartLeaveOutMin); }
};

// The start form: the inbox the page lists first whole (the first not
// parked with items waiting or in review, in the page's order of digits),
// every other one with its own fields and its count in place of its lists.
TEST(StoreWatcher, StartFormHoldsTheFirstListedInboxWholeAndCountsOfTheOthers) {
    AnyStartForm any;
    auto item = [](std::uint64_t id, ItemState state, bool queued = false) {
        ItemView it;
        it.id = id;
        it.title = "Quarterly attendance report — été " + std::to_string(id);
        it.timestamp = "2026-03-02T09:00:00Z";
        it.sha256 = std::string(64, 'a');
        it.state = state;
        it.queued = queued;
        return it;
    };
    // Open: 3 (review) and 4 (waiting); idle: nothing waiting or in review.
    auto view = [&](std::string agent, std::optional<std::string> digit, bool idle = false, bool parked = false) {
        InboxView v;
        v.agent = agent;
        v.name = agent + " ☕";
        v.digit = std::move(digit);
        v.parked = parked;
        v.items = {item(1, ItemState::done), item(2, ItemState::copied), item(3, idle ? ItemState::done : ItemState::review),
                   item(4, idle ? ItemState::done : ItemState::waiting, !idle), item(5, ItemState::done)};
        if (!idle) v.queue = {4};
        RunView run;
        run.id = "run-open";
        run.title = "Attendance — two steps";
        run.ids = {3, 4};
        v.runs = {run};
        return v;
    };
    struct Case {
        const char* what;
        std::vector<InboxView> inboxes;
        std::string first;
    };
    const Case cases[] = {
        {"digit 1 first, whatever the store's order",
         {view("no-digit-agent", std::nullopt), view("second-agent", "2"), view("first-agent", "1")},
         "first-agent"},
        {"an idle inbox is passed over for one with open items",
         {view("idle-digit-one", "1", true), view("busy-digit-two", "2"), view("busy-no-digit", std::nullopt)},
         "busy-digit-two"},
        {"a parked inbox is never first, even with open items",
         {view("parked-reports", "1", false, true), view("idle-cleanup", "2", true), view("busy-late", std::nullopt)},
         "busy-late"},
        {"all idle: the first not parked",
         {view("parked-idle-reports", "1", true, true), view("idle-late", std::nullopt, true), view("idle-digit-three", "3", true)},
         "idle-digit-three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Snapshot s;
        s.available = true;
        s.inboxes = c.inboxes;
        auto text = change_event_text(s, nullptr, 1, ShownStore::Form::start);
        auto j = nlohmann::json::parse(text.text);
        EXPECT_FALSE(j["changes"].contains("abridged"));
        std::vector<std::string> partial;
        for (const auto& inbox : j["inboxes"]) {
            const std::string agent = inbox["agent"];
            EXPECT_EQ(inbox["name"], agent + " ☕");
            if (agent == c.first) {
                EXPECT_EQ(inbox["items"].size(), 5u) << "the first inbox is whole";
                EXPECT_EQ(inbox["runs"].size(), 1u);
                EXPECT_FALSE(inbox.contains("count"));
                continue;
            }
            partial.push_back(agent);
            EXPECT_TRUE(inbox["items"].empty());
            EXPECT_TRUE(inbox["runs"].empty());
            EXPECT_TRUE(inbox["queue"].empty());
            const bool idle = agent.find("idle") != std::string::npos;
            EXPECT_EQ(inbox["count"], idle ? 0 : 2) << agent;
        }
        EXPECT_EQ(text.partial, partial);
        EXPECT_EQ(j["changes"]["partial"], nlohmann::json(partial));
    }
    // Leaving out fewer items than the floor: the whole snapshot.
    set_start_leave_out_min(11);
    Snapshot s;
    s.available = true;
    s.inboxes = cases[0].inboxes;
    auto whole = change_event_text(s, nullptr, 2, ShownStore::Form::start);
    EXPECT_TRUE(whole.partial.empty());
    auto w = nlohmann::json::parse(whole.text);
    EXPECT_FALSE(w["changes"].contains("partial"));
    for (const auto& inbox : w["inboxes"]) {
        EXPECT_EQ(inbox["items"].size(), 5u);
        EXPECT_FALSE(inbox.contains("count"));
    }
}

// The start-up build makes the page's first answer ahead: the page's first
// ask gets it, numbered first, without a build, while the store is as the
// build left it; a store changed since, or a text already sent, makes the
// ask build as before.
TEST(StoreWatcher, StartUpBuildAnswersTheFirstAskWhileTheStoreIsUnchanged) {
    AnyStartForm any;
    struct Case {
        const char* what;
        bool change_store;
        bool send_first;
        bool from_prepared;
    };
    const Case cases[] = {
        {"unchanged", false, false, true},
        {"a drop arrived since", true, false, false},
        {"a text was sent since", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatchedStore w({"weekly-reports", "cleanup-agent"});
        w.agent_drops("a.json", item_drop("Attendance by campus — été 2025"), "weekly-reports");
        w.agent_drops("b.json", item_drop("Nettoyage des doublons ☕ — liste des familles"), "cleanup-agent");
        auto shown = shown_store_of(w.app);
        w.watcher.prepare();
        if (c.change_store) w.agent_drops("c.json", item_drop("Sunday school rota — Zoë and Øyvind"), "cleanup-agent");
        if (c.send_first) (void)shown_snapshot_answer(w.app, &w.s.store());
        auto prepared = shown->take_prepared([&] { return store_fingerprint(w.s.store().root); },
                                             std::chrono::milliseconds(0));
        EXPECT_EQ(prepared.has_value(), c.from_prepared);
        auto start = nlohmann::json::parse(prepared ? *prepared
                                                    : shown_snapshot_answer(w.app, &w.s.store(), ShownStore::Form::start));
        EXPECT_EQ(start["changes"]["sequence"], c.send_first ? 2 : 1);
        EXPECT_EQ(start["inboxes"].size(), 2u);
        EXPECT_EQ(start["changes"]["partial"].size(), 1u);
        if (c.from_prepared) {
            EXPECT_EQ(shown->sequence(), 1u);
            EXPECT_FALSE(shown->take_prepared([] { return std::string(); }, std::chrono::milliseconds(0)))
                << "used once";
        }
    }
}

// An ask while the start-up build runs waits for it rather than building
// beside it.
TEST(StoreWatcher, FirstAskWaitsForTheStartUpBuild) {
    AnyStartForm any;
    WatchedStore w({"weekly-reports", "cleanup-agent"});
    w.agent_drops("a.json", item_drop("Attendance by campus — été 2025"), "weekly-reports");
    auto shown = shown_store_of(w.app);
    shown->preparing();
    auto asked = std::async(std::launch::async, [&] {
        return shown->take_prepared([&] { return store_fingerprint(w.s.store().root); }, std::chrono::seconds(20));
    });
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "waits while it runs";
    auto built = build_snapshot(w.s.store());
    ASSERT_TRUE(built.ok());
    shown->prepared(&*built, store_fingerprint(w.s.store().root));
    auto text = asked.get();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(nlohmann::json::parse(*text)["changes"]["sequence"], 1);
}

// After the start form, an event may leave out the inboxes given in part
// (the page keeps its part); the next whole answer writes them whole, even
// though the store did not change.
TEST(StoreWatcher, InboxesGivenInPartAreWrittenWholeByTheNextAnswer) {
    AllSettled settled;
    AnyStartForm any;
    WatchedStore w({"weekly-reports", "cleanup-agent"});
    w.agent_drops("a.json", item_drop("Attendance by campus — été 2025"), "weekly-reports");
    w.agent_drops("b.json", item_drop("Nettoyage des doublons ☕ — liste des familles"), "cleanup-agent");
    ASSERT_TRUE(w.watcher.pass());
    w.watcher.pass();
    w.take_events();
    auto start = nlohmann::json::parse(shown_snapshot_answer(w.app, &w.s.store(), ShownStore::Form::start));
    ASSERT_TRUE(start["changes"].contains("partial"));
    const auto partial = start["changes"]["partial"];
    ASSERT_EQ(partial.size(), 1u);
    w.show(false);
    w.watcher.pass();
    w.show(true);
    EXPECT_TRUE(w.watcher.pass()) << "shown again: an event";
    auto shown = w.take_events();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(payload_of(shown[0])["changes"]["inboxes"], nlohmann::json::array()) << "no change: it names no inbox";
    auto whole = nlohmann::json::parse(shown_snapshot_answer(w.app, &w.s.store()));
    EXPECT_EQ(whole["changes"]["inboxes"], partial);
    EXPECT_EQ(whole["changes"]["sequence"], start["changes"]["sequence"].get<int>() + 2);
    EXPECT_FALSE(whole["changes"].contains("partial"));
    // Written whole once: the next answer names nothing.
    auto again = nlohmann::json::parse(shown_snapshot_answer(w.app, &w.s.store()));
    EXPECT_EQ(again["changes"]["inboxes"], nlohmann::json::array());
}

TEST(StoreWatcher, NoWindowNoStoreAndFailedEmits) {
    {
        WatchedStore w;
        w.app.remove_window("main");
        EXPECT_FALSE(w.watcher.pass());
        EXPECT_TRUE(w.take_events().empty());
    }
    {
        FakeApplication app;
        app.create_window("main")->script([](auto& win) { win.visible = true; });
        auto empty = std::make_shared<InboxStore>();
        StoreWatcher watcher(app, empty);
        EXPECT_TRUE(watcher.pass());
        auto events = app.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(payload_of(events[0])["available"], false);
        EXPECT_EQ(payload_of(events[0])["reason"], "no_store");
        EXPECT_FALSE(watcher.pass()) << "the constant fingerprint: nothing more";
    }
    {
        WatchedStore w;
        w.app.fail_emits(true);
        EXPECT_TRUE(w.watcher.pass());
        EXPECT_FALSE(w.watcher.pass()) << "a failed emit counts as sent";
    }
}

TEST(StoreWatcher, BusyStoreIsTriedAgain) {
    WatchedStore w;
    w.agent_drops("a.json", item_drop("Weekly giving report for the finance team"));
    auto held = acquire_lock(w.s.root() / ".lock");
    ASSERT_TRUE(held.ok());
    EXPECT_FALSE(w.watcher.pass());
    EXPECT_TRUE(w.take_events().empty());
    EXPECT_TRUE(w.s.in_drop("a.json"));
    held->release();
    EXPECT_TRUE(w.watcher.pass());
    EXPECT_EQ(w.take_events().size(), 1u);
    EXPECT_FALSE(w.s.in_drop("a.json"));
}

TEST(StoreWatcher, StripStepSeesEachSnapshotBeforeItIsSent) {
    WatchedStore w;
    int steps = 0;
    w.watcher.on_snapshot([&](const Snapshot& snap) {
        EXPECT_TRUE(w.app.events().empty());
        EXPECT_TRUE(snap.available);
        ++steps;
    });
    w.watcher.pass();
    EXPECT_EQ(steps, 1);
}

TEST(StoreWatcher, Fingerprint) {
    IntakeStore s;
    write_file(s.root() / "generation", "12\n");
    const std::string fp = store_fingerprint(s.root());
    EXPECT_TRUE(fp.starts_with("12|")) << fp;
    EXPECT_NE(fp.find("|d:ops="), std::string::npos) << fp;
    EXPECT_EQ(store_fingerprint(std::nullopt), "none");
    EXPECT_EQ(stat_signature(s.root() / "nothing"), "missing");
    set_mtime_ns(s.root() / "config.json", 1'700'000'000LL * kSec + 5);
    const std::string sig = stat_signature(s.root() / "config.json");
    EXPECT_TRUE(sig.starts_with("1700000000.5:")) << sig;
    // A file written into a drop folder changes the folder's signature.
    write_file(s.drop_dir() / "x.json", "{}");
    set_mtime_ns(s.drop_dir(), 1);
    EXPECT_NE(store_fingerprint(s.root()), fp);
}

// The signature's text, digit by digit: seconds, a dot, nanoseconds and
// size, each in plain decimal without leading zeros.
TEST(StoreWatcher, SignatureText) {
    struct Case {
        const char* what;
        std::int64_t mtime_ns;
        std::string content;
        std::string want;
    };
    const std::string title = "Gemeindehaus \xe2\x80\x94 Caf\xc3\xa9 am Sonntag \xf0\x9f\x93\x85";
    const std::vector<Case> cases = {
        {"the epoch, an empty file", 0, "", "0.0:0"},
        {"five nanoseconds past a whole second", 1'700'000'000LL * kSec + 5, title,
         "1700000000.5:" + std::to_string(title.size())},
        {"the last nanosecond of a second", 1'700'000'000LL * kSec + 999'999'999, std::string(1 << 20, 'x'),
         "1700000000.999999999:1048576"},
        {"a tenth of a second: no zeros dropped inside", 1'234'567'890LL * kSec + 100'000'000, "12\n",
         "1234567890.100000000:3"},
        {"a day before the epoch", -86'400LL * kSec, title + title, "-86400.0:" + std::to_string(2 * title.size())},
    };
    IntakeStore s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = s.root() / "Gemeindehaus \xe2\x80\x94 Liste.json";
        write_file(file, c.content);
        set_mtime_ns(file, c.mtime_ns);
        EXPECT_EQ(stat_signature(file), c.want);
    }
    EXPECT_EQ(stat_signature(s.root() / "no such file, \xc3\xa9t\xc3\xa9"), "missing");
}

// The whole fingerprint of a store whose every part is known, byte for
// byte: the generation trimmed, the three files, the drop folder's entries
// in byte order (a dot name among them), the runner folder and its entries.
TEST(StoreWatcher, FingerprintText) {
    IntakeStore s;
    const fs::path zelk = s.root() / "zelk";
    const std::string cafe = "b\xc3\xa9n\xc3\xa9voles-caf\xc3\xa9-\xe2\x98\x95";
    write_file(s.root() / "generation", " 12\n");
    write_file(s.root() / "config.json", "{\"inboxes\":[\"ops\"],\"note\":\"Gemeindehaus \xe2\x80\x94 Caf\xc3\xa9\"}");
    write_file(s.root() / "commands" / "state.json", "{\"last\":\"r\xc3\xa9sum\xc3\xa9\"}");
    write_file(zelk / "agents.json", "{\"agents\":{\"ops\":{\"name\":\"Op\xc3\xa9rations \xe2\x98\x95\"}}}");
    make_dirs(zelk / "drop" / cafe);
    make_dirs(zelk / "drop" / ".hidden-agent-folder");
    make_dirs(zelk / "runner" / "ops");
    std::int64_t at = 1'700'000'000LL * kSec;
    const auto stamp = [&](const fs::path& p) {
        at += kSec + 7;
        set_mtime_ns(p, at);
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return std::to_string(at / kSec) + "." + std::to_string(at % kSec) + ":" + std::to_string(st.st_size);
    };
    // Innermost first: stamping an entry leaves its folder's times alone.
    const std::string ops = stamp(s.drop_dir()), hidden = stamp(zelk / "drop" / ".hidden-agent-folder"),
                      benevoles = stamp(zelk / "drop" / cafe), runner_ops = stamp(zelk / "runner" / "ops"),
                      runner = stamp(zelk / "runner"), config = stamp(s.root() / "config.json"),
                      state = stamp(s.root() / "commands" / "state.json"), agents = stamp(zelk / "agents.json");
    const std::string want = "12|" + config + "|" + state + "|" + agents + "|d:.hidden-agent-folder=" + hidden +
                             "|d:" + cafe + "=" + benevoles + "|d:ops=" + ops + "|" + runner + "|ops=" + runner_ops;
    EXPECT_EQ(store_fingerprint(s.root()), want);
    StoreLook look;
    EXPECT_EQ(look.fingerprint(s.root()), want);
    EXPECT_EQ(look.fingerprint(s.root()), want) << "a second look";
}

// A pass that finds the store as it was sends nothing, sets no timer and
// asks nothing of the window but whether it is shown (that answer is kept
// off the main thread; every other window call goes through it).
TEST(StoreWatcher, UnchangedPassesAskOnlyWhetherTheWindowIsShown) {
    AllSettled settled;
    WatchedStore w;
    w.agent_drops("advent.json", item_drop("Advent volunteer rota for the caf\xc3\xa9 team \xe2\x98\x95"));
    ASSERT_TRUE(w.watcher.pass());
    w.watcher.pass();  // the filing's own changes
    w.take_events();
    w.app.drain();
    const auto before = w.window->calls().size();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(w.watcher.pass()) << "pass " << i;
    const auto calls = w.window->calls();
    EXPECT_TRUE(w.take_events().empty());
    EXPECT_EQ(w.app.pending_timers(), 0u);
    ASSERT_EQ(calls.size(), before + 5);
    for (std::size_t i = before; i < calls.size(); ++i) EXPECT_EQ(calls[i], "is_visible");
}

// The watcher thread's body over a store of its own, with the main window
// shown and a clock whose sleeps return at once: each sleep is followed by
// one pass, and the thread ends with the store handle, dropped after
// `stop_after` sleeps. `at_sleep` acts after the sleep it is told the
// number of (from 1), as the thread waits.
struct WatcherThread {
    IntakeStore s;
    FakeApplication app;
    FakeClock clock;
    std::shared_ptr<InboxStore> store = std::make_shared<InboxStore>();
    std::vector<FakeClock::duration> sleeps;  // the time passed at each

    WatcherThread() {
        app.create_window("main")->script([](auto& win) { win.visible = true; });
        store->root = s.root();
    }
    void run(std::size_t stop_after, std::function<void(const Snapshot&)> step = {},
             std::function<void(std::size_t)> at_sleep = {}) {
        std::weak_ptr<InboxStore> weak = store;
        clock.on_sleep([this, stop_after, at_sleep](FakeClock::duration elapsed) {
            sleeps.push_back(elapsed);
            if (at_sleep) at_sleep(sleeps.size());
            if (sleeps.size() == stop_after) store.reset();
        });
        run_inbox_watcher(app, weak, clock, std::move(step));
    }
};

TEST(StoreWatcher, ThreadPassesFollowTheClock) {
    WatcherThread t;
    t.run(3);
    EXPECT_EQ(t.sleeps.size(), 3u);
    EXPECT_EQ(t.clock.elapsed(), std::chrono::seconds(3));
    EXPECT_EQ(t.app.events().size(), 1u) << "two passes, one change";
}

// What cuts the watcher's second short: a file an agent finished in a drop
// or runner folder. Its temporary files, removals and the intake's own
// writing below the drop folder let the whole second pass.
TEST(StoreWatcher, ArrivalsCutTheWaitShort) {
    struct Case {
        const char* what;
        std::function<void(IntakeStore&)> before;  // done before the wake starts
        std::function<void(IntakeStore&)> act;
        bool wakes;
    };
    const std::string drop = item_drop("Weekly giving report for the finance team");
    const auto runner = [](IntakeStore& s) { return s.root() / "zelk" / "runner" / "ops"; };
    const std::vector<Case> cases = {
        {"a drop renamed from its temporary name", nullptr,
         [&](IntakeStore& s) {
             write_file(s.drop_dir() / ".giving-report.json.tmp", drop);
             fs::rename(s.drop_dir() / ".giving-report.json.tmp", s.drop_dir() / "giving-report.json");
         },
         true},
        {"a drop written under its final name", nullptr,
         [&](IntakeStore& s) { s.drop("giving-report.json", drop); }, true},
        {"a drop with a multi-byte name", nullptr,
         [&](IntakeStore& s) { s.drop("r\xc3\xa9sum\xc3\xa9-\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\x8b.json", drop); }, true},
        {"a temporary file being written", nullptr,
         [&](IntakeStore& s) { write_file(s.drop_dir() / ".giving-report.json.tmp", drop); }, false},
        {"a temporary name without a dot", nullptr,
         [&](IntakeStore& s) { write_file(s.drop_dir() / "giving-report.json.tmp", drop); }, false},
        {"a drop file removed", [&](IntakeStore& s) { s.drop("giving-report.json", drop); },
         [&](IntakeStore& s) { fs::remove(s.drop_dir() / "giving-report.json"); }, false},
        {"a receipt the intake writes", [](IntakeStore& s) { fs::create_directories(s.drop_dir() / "receipts"); },
         [](IntakeStore& s) { write_file(s.drop_dir() / "receipts" / "giving-report.json", "{\"id\":7}"); }, false},
        {"a runner's result file", [&](IntakeStore& s) { fs::create_directories(runner(s)); },
         [&](IntakeStore& s) { write_file(runner(s) / "result-7-giving-report.json", "{\"id\":7}"); }, true},
        {"an inbox folder made", nullptr,
         [](IntakeStore& s) { fs::create_directories(s.root() / "zelk" / "drop" / "finance-team"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntakeStore s;
        if (c.before) c.before(s);
        FakeClock clock;
        ArrivalWake wake(s.root());
        c.act(s);
        EXPECT_EQ(wake.wait(clock, std::chrono::seconds(1)), c.wakes);
        EXPECT_EQ(clock.elapsed(), c.wakes ? FakeClock::duration::zero() : FakeClock::duration(std::chrono::seconds(1)));
    }

    // A folder made after the start is followed: a drop into it wakes.
    IntakeStore s;
    FakeClock clock;
    ArrivalWake wake(s.root());
    const std::size_t at_start = wake.followed();
    fs::create_directories(s.root() / "zelk" / "drop" / "finance-team");
    EXPECT_FALSE(wake.wait(clock, std::chrono::seconds(1)));
    EXPECT_EQ(wake.followed(), at_start + 1);
    write_file(s.root() / "zelk" / "drop" / "finance-team" / "pledges-\xc3\xa9t\xc3\xa9.json", drop);
    EXPECT_TRUE(wake.wait(clock, std::chrono::seconds(1)));

    // The runner folder itself, made after the start, is looked for only
    // when asked (a pass that found the store changed asks), not at each
    // wait: an idle wait asks the kernel for nothing new.
    IntakeStore late;
    ArrivalWake later(late.root());
    const std::size_t followed = later.followed();
    const fs::path runner_dir = late.root() / "zelk" / "runner" / "ops";
    make_dirs(runner_dir);
    EXPECT_FALSE(later.wait(clock, std::chrono::seconds(1)));
    EXPECT_EQ(later.followed(), followed);
    later.follow_tops();
    EXPECT_EQ(later.followed(), followed + 2) << "the runner folder and its agent's";
    write_file(runner_dir / "7.result", "{\"id\":7,\"title\":\"Pr\xc3\xa9paration du culte\"}");
    EXPECT_TRUE(later.wait(clock, std::chrono::seconds(1)));

    // Without a store, the time passes.
    ArrivalWake none(std::nullopt);
    EXPECT_FALSE(none.wait(clock, std::chrono::seconds(1)));
    EXPECT_EQ(none.followed(), 0u);
}

// The thread: a drop is filed by a pass that follows it, not a second
// later, and never within the shortest gap of the pass before.
TEST(StoreWatcher, ThreadPassFollowsADropAtOnce) {
    AllSettled settled;
    WatcherThread t;
    // The drop arrives as the first pass is sending its event.
    int built = 0;
    auto step = [&](const Snapshot&) {
        if (++built != 1) return;
        write_file(t.s.drop_dir() / ".giving-report.json.tmp", item_drop("Weekly giving report \xc3\xa9t\xc3\xa9"));
        fs::rename(t.s.drop_dir() / ".giving-report.json.tmp", t.s.drop_dir() / "giving-report.json");
    };
    t.run(3, step);
    using std::chrono::milliseconds;
    const std::vector<FakeClock::duration> want = {milliseconds(1000), milliseconds(1000) + kPassGap,
                                                   milliseconds(2000) + kPassGap};
    EXPECT_EQ(t.sleeps, want) << "the pass after the drop waited only for the gap";
    auto events = t.app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(payload_of(events[1])["inboxes"][0]["items"][0]["title"], "Weekly giving report \xc3\xa9t\xc3\xa9");
}

// The runner folder, made after the start, is followed from the pass that
// found the store changed: a result written a second later cuts the next
// wait short.
TEST(StoreWatcher, ThreadFollowsARunnerFolderMadeAfterTheStart) {
    WatcherThread t;
    const fs::path runner = t.s.root() / "zelk" / "runner" / "ops";
    ASSERT_FALSE(fs::exists(runner.parent_path()));
    int built = 0;
    auto step = [&](const Snapshot&) {
        if (++built == 1) make_dirs(runner);
    };
    t.run(3, step, [&](std::size_t n) {
        if (n == 2) write_file(runner / "7.result", "{\"id\":7,\"title\":\"Pr\xc3\xa9paration du culte\"}");
    });
    using std::chrono::milliseconds;
    const std::vector<FakeClock::duration> want = {milliseconds(1000), milliseconds(2000),
                                                   milliseconds(2000) + kPassGap};
    EXPECT_EQ(t.sleeps, want) << "the result did not cut the wait short";
}

// A look kept from pass to pass gives what a fresh look gives, whatever
// changed under it: the folders it holds open renamed away, replaced or
// made links, folders made after it started, files rewritten. Run with the
// wall clock as it is (a file just written is read again each time) and
// with it an hour ahead, so that the reads it keeps (the generation, the
// folder listings) are kept and must still give way to the change.
TEST(StoreWatcher, KeptLookSeesWhatAFreshLookSees) {
    struct Case {
        const char* what;
        std::function<void(IntakeStore&)> before;  // done before the first look
        std::function<void(IntakeStore&)> change;
        bool in_place = false;  // a change of the same length in place: the real clock only
    };
    const auto gen = [](IntakeStore& s) { return s.root() / "generation"; };
    const auto moved = [](IntakeStore& s) { return s.root().parent_path() / "store-moved-\xc3\xa9t\xc3\xa9"; };
    const auto runner = [](IntakeStore& s) { return s.root() / "zelk" / "runner"; };
    const std::string drop = item_drop("Weekly giving report for the finance team");
    const std::vector<Case> cases = {
        {"the generation replaced by the next one", [&](IntakeStore& s) { write_file(gen(s), "41\n"); },
         [&](IntakeStore& s) {
             write_file(s.root() / ".generation.tmp", "42\n");
             fs::rename(s.root() / ".generation.tmp", gen(s));
         }},
        {"the generation rewritten in place, same length", [&](IntakeStore& s) { write_file(gen(s), "41\n"); },
         [&](IntakeStore& s) { write_file(gen(s), "42\n"); }, true},
        {"the generation made a link", [&](IntakeStore& s) { write_file(gen(s), "41\n"); },
         [&](IntakeStore& s) {
             write_file(s.root() / "elsewhere-g\xc3\xa9n\xc3\xa9ration", "41\n");
             fs::remove(gen(s));
             fs::create_symlink(s.root() / "elsewhere-g\xc3\xa9n\xc3\xa9ration", gen(s));
         }},
        {"config.json touched", nullptr,
         [](IntakeStore& s) { set_mtime_ns(s.root() / "config.json", 1'700'000'000LL * kSec + 5); }},
        {"the root renamed away and another put in its place", [&](IntakeStore& s) { write_file(gen(s), "41\n"); },
         [&](IntakeStore& s) {
             fs::rename(s.root(), moved(s));
             fs::copy(moved(s), s.root(), fs::copy_options::recursive);
             write_file(gen(s), "7\n");
         }},
        {"the root made a link to its moved self", nullptr,
         [&](IntakeStore& s) {
             fs::rename(s.root(), moved(s));
             fs::create_directory_symlink(moved(s), s.root());
         }},
        {"the root removed", nullptr, [](IntakeStore& s) { fs::remove_all(s.root()); }},
        {"zelk renamed away and a copy put in its place", nullptr,
         [](IntakeStore& s) {
             fs::rename(s.root() / "zelk", s.root() / "zelk-old");
             fs::copy(s.root() / "zelk-old", s.root() / "zelk", fs::copy_options::recursive);
             write_file(s.root() / "zelk" / "agents.json", "{\"agents\":{\"ops\":{\"name\":\"Op\xc3\xa9rations \xe2\x98\x95\"}}}");
         }},
        {"the drop folder made after the start", [](IntakeStore& s) { fs::remove_all(s.root() / "zelk" / "drop"); },
         [](IntakeStore& s) { make_dirs(s.root() / "zelk" / "drop" / "ops"); }},
        {"the drop folder renamed away and another put in its place", nullptr,
         [](IntakeStore& s) {
             fs::rename(s.root() / "zelk" / "drop", s.root() / "zelk" / "drop-old");
             make_dirs(s.root() / "zelk" / "drop" / "finance-team");
         }},
        {"a folder with a multi-byte name made in the drop folder", nullptr,
         [](IntakeStore& s) { make_dirs(s.root() / "zelk" / "drop" / "b\xc3\xa9n\xc3\xa9voles-\xc3\xa9t\xc3\xa9-\xe2\x98\x95"); }},
        {"a drop renamed into an agent's folder", nullptr,
         [&](IntakeStore& s) {
             write_file(s.drop_dir() / ".giving-report.json.tmp", drop);
             fs::rename(s.drop_dir() / ".giving-report.json.tmp", s.drop_dir() / "giving-report-\xc3\xa9t\xc3\xa9.json");
             set_mtime_ns(s.drop_dir(), 1'700'000'000LL * kSec + 9);
         }},
        {"an agent's drop folder removed", nullptr, [](IntakeStore& s) { fs::remove_all(s.drop_dir()); }},
        {"the runner folder made, with an agent's folder", nullptr,
         [&](IntakeStore& s) { make_dirs(runner(s) / "ops"); }},
        {"the runner folder made a link", [&](IntakeStore& s) { make_dirs(runner(s) / "ops"); },
         [&](IntakeStore& s) {
             fs::rename(runner(s), s.root() / "runner-elsewhere");
             fs::create_directory_symlink(s.root() / "runner-elsewhere", runner(s));
         }},
        {"commands replaced by a folder with its own state", [](IntakeStore& s) {
             write_file(s.root() / "commands" / "state.json", "{\"last\":\"r\xc3\xa9sum\xc3\xa9\"}");
         },
         [](IntakeStore& s) {
             fs::rename(s.root() / "commands", s.root() / "commands-old");
             write_file(s.root() / "commands" / "state.json", "{\"last\":\"none at all, \xc3\xa9t\xc3\xa9\"}");
             set_mtime_ns(s.root() / "commands" / "state.json", 1'600'000'000LL * kSec);
         }},
    };
    for (const bool ahead : {false, true}) {
        for (const Case& c : cases) {
            if (ahead && c.in_place) continue;
            SCOPED_TRACE(std::string(c.what) + (ahead ? ", the clock an hour ahead" : ""));
            IntakeStore s;
            if (c.before) c.before(s);
            StoreLook look;
            if (ahead) look.set_wall_clock([] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
            const std::string before = look.fingerprint(s.root());
            ASSERT_EQ(before, store_fingerprint(s.root()));
            ASSERT_EQ(look.fingerprint(s.root()), before) << "a second look, nothing changed";
            c.change(s);
            const std::string after = store_fingerprint(s.root());
            EXPECT_NE(after, before);
            EXPECT_EQ(look.fingerprint(s.root()), after);
            EXPECT_EQ(look.fingerprint(s.root()), after) << "a second look after the change";
        }
    }
}

}  // namespace
}  // namespace zelk::inbox::testing
