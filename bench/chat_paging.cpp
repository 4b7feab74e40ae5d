// Paging a long chat to its top: a contact's chat of 100 000 messages (1 to 30 words each) in
// the chat pane docked in a window on a private Xvfb with the built dark theme. The chat opens
// on its newest 20; each page is what scrolling the list to its top does on the UI thread (the
// next 20 older messages read from the store, measured and put above the others, the view kept
// where the reader was, the new page's read receipts), timed as the event thread's CPU time,
// until all 100 000 are loaded. Printed: the median of the first 50 pages and of the last 50
// (99 960 messages loaded before them), and their ratio (goal: the last within 1.5 times the
// first). A page whose cost followed the messages already loaded would make it thousands.
//
// Files go to a temporary folder under /tmp.

#include "EventThreadCall.h"
#include "PairedRun.h"
#include "PrivateXvfb.h"
#include "app/Logger.h"
#include "app/StorageGUID.h"
#include "app/config.h"
#include "client/contacts/ContentPanel.h"
#include "controller/Controller.h"
#include "storage/Storage.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

using tqbench::OnEventThread;

constexpr int kMessages = 100000;
constexpr int kPage = 20;
constexpr int kCompared = 50; // pages at each end
constexpr int64_t kMe = 11;
constexpr int64_t kPeer = 12;

struct IgnoredCallback : Client::ContentPanelCallback
{
    void ContentPanelClosed() override {}
    void ContentPanelPinChanged() override {}
    void ContentPanelWidthChanged(int) override {}
};

std::vector<Proto::Message> History()
{
    static const char* vocabulary[] = {"a",      "meeting", "is",     "at",     "ten",    "tomorrow", "please",
                                       "send",   "the",     "report", "before", "lunch",  "thanks",   "ok",
                                       "we",     "should",  "review", "budget", "agenda", "numbers"};
    constexpr int kVocabulary = static_cast<int>(sizeof(vocabulary) / sizeof(vocabulary[0]));
    std::vector<Proto::Message> history;
    history.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i)
    {
        Proto::Message m;
        m.guid = Storage::GUID();
        m.dt = 1600000000 + static_cast<int64_t>(i) * 13; // each its own second: pages end on a time
        m.type = Proto::MessageType::Text;
        m.author_id = i % 2 == 0 ? kPeer : kMe;
        m.sender_id = m.author_id;
        m.subscriber_id = i % 2 == 0 ? kMe : kPeer;
        m.status = Proto::MessageStatus::Readed;
        std::string text;
        const int words = 1 + (i * 7) % 30;
        for (int w = 0; w < words; ++w)
        {
            text += w == 0 ? "" : " ";
            text += vocabulary[(i * 5 + w * 3) % kVocabulary];
        }
        m.text = R"({"type":"simple","message":")" + text + "\"}";
        history.push_back(std::move(m));
    }
    return history;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    Common::CreateLogger("", 6);
    tqbench::StartToolkitOnPrivateXvfb();
    const std::string resources = TQ_RESOURCES_DIR;
    if (!lyr::set_default_theme_from_file("dark", resources + "/dark.json") ||
        !lyr::set_locale_from_file(lyr::locale_type::eng, "English", resources + "/en_locale.json"))
    {
        std::fprintf(stderr, "the built resources cannot be read from %s\n", resources.c_str());
        return 1;
    }
    lyr::get_default_theme()->set_string("image", "path", resources + "/images/dark");

    char folder[] = "/tmp/tq-bench-paging-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    lyr::config::use_ini_file(std::string(folder) + "/settings.ini");
    lyr::config::set_int("ContentPanel", "Width", 412);
    auto store = std::make_unique<Storage::Storage>();
    store->Connect(std::string(folder) + "/local.db");
    store->SetMyClientId(kMe);
    if (!store->UpdateMessages(History()))
    {
        std::fprintf(stderr, "the store refused the history\n");
        return 1;
    }
    auto controller = std::make_unique<Controller::Controller>();
    IgnoredCallback callback;

    auto host = std::make_shared<lyr::window>("window", nullptr);
    if (!host->init("Paging bench", {0, 0, 1200, 700}, lyr::window_style{}))
    {
        std::fprintf(stderr, "no window for the benchmark\n");
        return 1;
    }
    std::unique_ptr<Client::ContentPanel> pane;
    OnEventThread(host, [&] {
        pane = std::make_unique<Client::ContentPanel>(host, *store, *controller, callback);
        pane->UpdateTop(50);
        pane->SetConferencingMode();
        pane->Run();
        pane->SetUser(kPeer, "Peer");
    });
    OnEventThread(host, [] {});
    host->disable_draw();

    std::vector<double> pages;
    pages.reserve(kMessages / kPage);
    int loaded = 0;
    OnEventThread(host, [&] { loaded = pane->MessageList()->get_item_count(); });
    while (loaded < kMessages)
    {
        double start = 0;
        OnEventThread(host, [&] {
            start = tqbench::ThreadSeconds();
            // From the end, so that the start is a move the list reports.
            pane->MessageList()->scroll_to_end();
            pane->MessageList()->scroll_to_start();
        });
        // The receipts the page posted run before this.
        OnEventThread(host, [&] {
            pages.push_back((tqbench::ThreadSeconds() - start) * 1e3);
            loaded = pane->MessageList()->get_item_count();
        });
        if (pages.size() > static_cast<std::size_t>(kMessages / kPage))
        {
            std::fprintf(stderr, "paging did not reach the top (%d loaded)\n", loaded);
            return 1;
        }
    }
    const std::size_t measured = pane->MeasuredCount();
    OnEventThread(host, [&] { pane.reset(); });
    const double first = Median({pages.begin(), pages.begin() + kCompared});
    const double last = Median({pages.end() - kCompared, pages.end()});
    std::printf("chat of %d messages paged to its top in %zu pages of %d (messages measured: %zu), event thread "
                "CPU time per page, median:\n  first %d pages %.3f ms, last %d pages %.3f ms: ratio %.2f (goal <= "
                "1.5)\n",
                kMessages, pages.size(), kPage, measured, kCompared, first, kCompared, last, last / first);
    host->destroy();
    store.reset();
    std::filesystem::remove_all(folder);
    spdlog::drop_all();
    return 0;
}
