// The contact list panel with 2 000 contacts (20 groups of 100, names, numbers, icons, unread
// badges) in a 400 x 700 window on a private Xvfb, with the built resources' dark theme:
// - a redraw of the list's visible rows (each row's name cut to fit, its number, icon and
//   badge drawn off-screen, then copied onto the window's surface), beside a cairo fill of
//   the same area on that surface;
// - a pointer move over the rows (the row under the pointer found, the old and the new marked
//   row drawn again, each as its own expose draws it), beside a cairo fill of those two rows.
// Each step ends with the server's answer. The window's own repaints are switched off while
// measuring, so nothing else draws.

#include "app/Logger.h"
#include "app/config.h"
#include "bench/ContactBench.h"
#include "bench/PairedRun.h"
#include "bench/EventThreadCall.h"
#include "bench/PrivateXvfb.h"
#include "bench/RatioReporter.h"
#include "client/contacts/ContactList.h"
#include "controller/Controller.h"
#include "storage/Storage.h"
#include "toolkit/error.h"
#include "toolkit/list.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <cairo.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using tqbench::OnEventThread;

constexpr int kGroups = 20;
constexpr int kContacts = 2000;
constexpr int kWidth = 400;
constexpr int kHeight = 700;
constexpr int kRowHeight = 32;

using tqbench::BenchDir;
using tqbench::Numbered;
using tqbench::QuietCallback;

void Sync(xcb_connection_t* conn)
{
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

struct Scene
{
    std::string folder = BenchDir() + Numbered("/tqbench-cldraw-", getpid());
    Storage::Storage store;
    Controller::Controller controller;
    QuietCallback callback;
    // The list opens it only on a user's action; the benchmarks never do.
    Client::ConferenceDialog conferenceDialog{{}, controller, store};
    std::unique_ptr<Client::ContactList> contacts;
    std::shared_ptr<lyr::window> window;
    lyr::rect listArea{};
    int visibleRows = 0;

    void Build()
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/settings.ini") << "[ContactList]\nSelected=null\n";
        lyr::config::use_ini_file(folder + "/settings.ini");

        const std::string resources = TQ_RESOURCES_DIR;
        lyr::error error;
        if (!lyr::set_default_theme_from_file("dark", resources + "/dark.json") ||
            !lyr::set_locale_from_file(lyr::locale_type::eng, "English", resources + "/en_locale.json"))
        {
            std::fprintf(stderr, "no theme or locale in %s\n", resources.c_str());
            std::exit(1);
        }
        lyr::get_default_theme()->set_string("image", "path", resources + "/images/dark");

        store.Connect(folder + "/local.db");
        store.SetMyClientId(1);
        std::vector<Proto::Group> groups;
        for (int g = 1; g <= kGroups; ++g)
            groups.emplace_back(g, 0, Numbered("g", g), Numbered("Department ", 100 + g), 1, "", 2, 0,
                                false);
        std::vector<Proto::Member> members;
        for (int i = 0; i < kContacts; ++i)
        {
            const int64_t id = 1000 + i;
            members.emplace_back(id, i % 3 ? Proto::MemberState::Online : Proto::MemberState::Offline,
                                 Numbered("user", id),
                                 Numbered("Contact with a rather long display name ", 10000 + i),
                                 std::to_string(200000 + i),
                                 std::vector<Proto::Group>{Proto::Group(1 + i % kGroups, false)});
        }
        if (!store.UpdateGroups(groups) ||
            !store.UpdateContacts(static_cast<Proto::CONTACT_LIST::SortType>(1), true, members))
        {
            std::fprintf(stderr, "the store refused the directory\n");
            std::exit(1);
        }
        // Unread messages for every seventh contact, so that badges show among the rows.
        std::vector<Proto::Message> unread;
        for (int i = 0; i < kContacts; i += 7)
        {
            const int64_t id = 1000 + i;
            char guid[40];
            std::snprintf(guid, sizeof(guid), "00000000-0000-4000-8000-%012d", i);
            unread.emplace_back(guid, 1700000000 + i, Proto::MessageType::Text, id, "", id, "", id, "", "", "",
                                Proto::MessageStatus::Delivered, R"({"type":"simple","message":"hi"})", 0,
                                Proto::CallResult::Undefined, "", "", "");
        }
        store.UpdateMessages(unread);

        tqbench::StartToolkitOnPrivateXvfb();
        window = std::make_shared<lyr::window>("window", nullptr);
        if (!window->init("Contact list bench", {0, 0, kWidth, kHeight}, lyr::frame))
        {
            std::fprintf(stderr, "no window for the benchmark\n");
            std::exit(1);
        }
        contacts = std::make_unique<Client::ContactList>(store, controller, conferenceDialog, callback);
        OnEventThread(window, [&] {
            contacts->Run(window);
            contacts->UpdateSize(kWidth, kHeight);
            contacts->GetList()->select_item(-1);
            listArea = contacts->GetList()->position();
        });
        // The repaints asked for above are done once this second call has run; then the window
        // stops repainting, and the benchmark's thread alone uses the list.
        OnEventThread(window, [] {});
        window->disable_draw();
        visibleRows = listArea.height() / kRowHeight;
    }
};

Scene* scene = nullptr;

void RedrawOurs(size_t)
{
    lyr::graphic& g = scene->window->get_graphic();
    scene->contacts->GetList()->draw(g, scene->listArea);
    Sync(scene->window->context().connection);
}

void FillListArea(size_t i)
{
    lyr::graphic& g = scene->window->get_graphic();
    cairo_t* cr = cairo_create(g.surface());
    cairo_set_source_rgb(cr, 0.1, 0.2, static_cast<double>(i % 2));
    const lyr::rect& r = scene->listArea;
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(g.surface());
    Sync(scene->window->context().connection);
}

// The visible row the pointer is over at step i: never the same row twice in a row.
int PointerRow(size_t i)
{
    return static_cast<int>((i * 7) % static_cast<size_t>(scene->visibleRows - 1));
}

lyr::rect RowArea(int row)
{
    const lyr::rect& r = scene->listArea;
    return {r.left, r.top + row * kRowHeight, r.right, r.top + (row + 1) * kRowHeight};
}

void MoveOurs(size_t i)
{
    const int row = PointerRow(i);
    const int before = PointerRow(i == 0 ? 1 : i - 1);
    lyr::event e{};
    e.type = lyr::event_type::mouse;
    e.mouse_event = {lyr::mouse_event_type::move, scene->listArea.left + 100,
                     scene->listArea.top + row * kRowHeight + kRowHeight / 2, 0};
    scene->contacts->GetList()->receive_control_events(e);
    // What the exposes of the two changed rows draw.
    lyr::graphic& g = scene->window->get_graphic();
    scene->contacts->GetList()->draw(g, RowArea(before));
    scene->contacts->GetList()->draw(g, RowArea(row));
    Sync(scene->window->context().connection);
}

void FillTwoRows(size_t i)
{
    lyr::graphic& g = scene->window->get_graphic();
    cairo_t* cr = cairo_create(g.surface());
    cairo_set_source_rgb(cr, 0.1, 0.2, static_cast<double>(i % 2));
    for (const int row : {PointerRow(i == 0 ? 1 : i - 1), PointerRow(i)})
    {
        const lyr::rect r = RowArea(row);
        cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    }
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(g.surface());
    Sync(scene->window->context().connection);
}

void BM_ContactListRedrawVisibleRows(benchmark::State& state)
{
    tqbench::RunAlone(state, RedrawOurs);
}

void BM_CairoFillListArea(benchmark::State& state)
{
    tqbench::RunAlone(state, FillListArea);
}

void BM_ContactListPointerMove(benchmark::State& state)
{
    tqbench::RunAlone(state, MoveOurs);
}

void BM_CairoFillTwoRows(benchmark::State& state)
{
    tqbench::RunAlone(state, FillTwoRows);
}

void BM_RedrawInTurns(benchmark::State& state)
{
    tqbench::RunInTurns(state, tqbench::SteadySeconds, RedrawOurs, FillListArea);
}

void BM_PointerMoveInTurns(benchmark::State& state)
{
    tqbench::RunInTurns(state, tqbench::SteadySeconds, MoveOurs, FillTwoRows);
}

} // namespace

BENCHMARK(BM_ContactListRedrawVisibleRows)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CairoFillListArea)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContactListPointerMove)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CairoFillTwoRows)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawInTurns)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointerMoveInTurns)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // The store logs while the scene is built; the benchmarks' own start makes the loggers again.
    Common::CreateLogger("", 6);
    scene = new Scene();
    scene->Build();
    tqbench::RatioReporter reporter(
        {{"contact list redraw of its visible rows / cairo fill of the same area:", "BM_ContactListRedrawVisibleRows",
          "BM_CairoFillListArea"},
         {"contact list pointer move (two rows drawn again) / cairo fill of those rows:", "BM_ContactListPointerMove",
          "BM_CairoFillTwoRows"}},
        [] {
            std::printf("%d contacts in %d groups (%zu rows); the list %dx%d shows %d rows of %d pixels\n", kContacts,
                        kGroups, scene->contacts->ItemCount(), scene->listArea.width(), scene->listArea.height(),
                        scene->visibleRows, kRowHeight);
        });
    spdlog::drop_all();
    return tqbench::RunBenchmarks(argc, argv, reporter);
}
