#include "tests/support/AppDialogTest.h"

#include "app/config.h"
#include "tests/support/KeyringSession.h"
#include "tests/support/ResourceFiles.h"
#include "tests/support/Wait.h"
#include "toolkit/locale_selector.h"
#include "toolkit/text.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tooltip.h"

#include <algorithm>
#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace tqtest
{

namespace
{
// The tags RunOnEventThread posts and the toolkit's own ticks are not the program's events.
constexpr int kFirstForeignId = 2000000;
} // namespace

std::string AppDialogTest::ThemeName() const
{
    const char* theme = std::getenv("TQ_DIALOG_THEME");
    return theme != nullptr && std::string(theme) == "light" ? "light" : "dark";
}

void AppDialogTest::SetUp()
{
    DesktopWindowTest::SetUp();
    auto& keyring = KeyringSession::Shared();
    ASSERT_TRUE(keyring.ok()) << keyring.failure();

    const std::string resources = ResourcesDir();
    ASSERT_TRUE(lyr::set_locale_from_file(lyr::locale_type::eng, "English", resources + "/en_locale.json"));
    const std::string theme = ThemeName();
    ASSERT_TRUE(lyr::set_default_theme_from_file(theme, resources + "/" + theme + ".json"));
    // The theme names its pictures inside the installed folder; the tests read the built one.
    lyr::get_default_theme()->set_string("image", "path", resources + "/images/" + theme);

    settings_ = std::make_unique<SettingsFile>();

    owner_ = OpenFocused(kOwnerWidth, kOwnerHeight, nullptr, lyr::window_style{});
    ASSERT_TRUE(owner_);
    owner_->subscribe(
        [this](const lyr::event& e) {
            if (e.internal_event.type != lyr::internal_event_type::user_emitted)
                return;
            if (e.internal_event.x < 0 || e.internal_event.x >= kFirstForeignId)
                return;
            std::lock_guard lock(events_mutex_);
            events_.emplace_back(e.internal_event.x, e.internal_event.y);
        },
        lyr::event_type::internal);
}

void AppDialogTest::TearDown()
{
    DesktopWindowTest::TearDown();
    owner_.reset();
    settings_.reset();
}

void AppDialogTest::On(std::function<void()> call)
{
    ASSERT_TRUE(RunOnEventThread(owner_, std::move(call)));
}

void AppDialogTest::UseSettings(const std::string& text)
{
    settings_->Replace(text);
}

std::string AppDialogTest::SettingsText()
{
    return settings_->Text();
}

std::optional<std::string> AppDialogTest::KeyringSecret(const std::string& section, const std::string& key)
{
    return KeyringSession::Shared().Lookup(settings_->path(), section, key);
}

std::vector<std::pair<int, int>> AppDialogTest::UserEvents()
{
    std::lock_guard lock(events_mutex_);
    return events_;
}

bool AppDialogTest::WaitForUserEvent(int id)
{
    return WaitUntil(
        [&] {
            for (const auto& [x, y] : UserEvents())
                if (x == id)
                    return true;
            return false;
        },
        10s);
}

std::shared_ptr<lyr::window> AppDialogTest::Docked(const std::shared_ptr<lyr::window>& host)
{
    const auto in = host ? host : owner_;
    std::shared_ptr<lyr::window> found;
    On([&] {
        const auto& controls = in->controls();
        for (auto it = controls.rbegin(); it != controls.rend() && !found; ++it)
            found = std::dynamic_pointer_cast<lyr::window>(*it);
    });
    return found;
}

std::shared_ptr<lyr::window> AppDialogTest::WaitForDocked(const std::shared_ptr<lyr::window>& host)
{
    std::shared_ptr<lyr::window> found;
    WaitUntil([&] { return (found = Docked(host)) != nullptr; }, 10s);
    return found;
}

lyr::rect AppDialogTest::InOwner(const std::shared_ptr<lyr::window>& w)
{
    // An embedded window's place already counts the places of the windows it is embedded in.
    lyr::rect place{};
    On([&] { place = w->position(); });
    return place;
}

void AppDialogTest::ClickIn(const std::shared_ptr<lyr::window>& w, int x, int y)
{
    const lyr::rect place = InOwner(w);
    ClickInOwner(place.left + x, place.top + y);
}

void AppDialogTest::ClickInOwner(int ox, int oy)
{
    // Off and then over the spot as a hand moves: the first motion over a docked window is its
    // entry, the next one reaches the control under the pointer.
    PointTo(owner_, ox - 3, oy - 1);
    PointTo(owner_, ox, oy);
    Click(owner_);
}

void AppDialogTest::TypeIn(const std::shared_ptr<lyr::window>& w, lyr::rect place, const std::string& text)
{
    ClickIn(w, (place.left + place.right) / 2, (place.top + place.bottom) / 2);
    // Deleted before typing: an input at its length limit refuses a key even over a selection.
    Do(owner_, {"key", "ctrl+a"});
    Do(owner_, {"key", "BackSpace"});
    if (!text.empty())
        Do(owner_, {"type", "--delay", "15", text});
}

void AppDialogTest::ClickCaptionClose(const std::shared_ptr<lyr::window>& w)
{
    // The caption's buttons are the window's last controls, the close button the very last;
    // the tooltips its own buttons bring along do not count.
    lyr::rect place{};
    On([&] {
        for (const auto& c : w->controls())
            if (dynamic_cast<lyr::tooltip*>(c.get()) == nullptr)
                place = c->position();
    });
    ASSERT_GT(place.width(), 0);
    ClickInOwner((place.left + place.right) / 2, (place.top + place.bottom) / 2);
}

void AppDialogTest::Key(const std::string& name)
{
    Do(owner_, {"key", name});
}

std::optional<AppDialogTest::Box> AppDialogTest::MessageIn(const std::shared_ptr<lyr::window>& host)
{
    std::optional<Box> box;
    On([&] {
        const std::string error = lyr::locale("message", "title_error");
        const std::string notice = lyr::locale("message", "title_notification");
        const auto& controls = host->controls();
        for (auto it = controls.rbegin(); it != controls.rend() && !box; ++it)
        {
            const auto w = std::dynamic_pointer_cast<lyr::window>(*it);
            if (!w || (w->caption() != error && w->caption() != notice))
                continue;
            box = Box{w->caption(), {}};
            for (const auto& c : w->controls())
                if (const auto t = std::dynamic_pointer_cast<lyr::text>(c))
                {
                    box->text = t->get_text();
                    break;
                }
        }
    });
    return box;
}

std::optional<AppDialogTest::Box> AppDialogTest::WaitForMessageIn(const std::shared_ptr<lyr::window>& host)
{
    std::optional<Box> box;
    WaitUntil([&] { return (box = MessageIn(host)).has_value(); }, 10s);
    // Every box a test waits for is saved too (when snapshots are asked for), for a person to
    // see that it fits where it is docked.
    if (box)
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info ? info->name() : "box") + "-box-" + std::to_string(++boxes_seen_);
        std::replace(name.begin(), name.end(), '/', '-'); // a parameterised test's name
        Snapshot(name);
    }
    return box;
}

void AppDialogTest::CloseMessageIn(const std::shared_ptr<lyr::window>& host)
{
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] { return !MessageIn(host).has_value(); }, 10s)) << "the message box stayed open";
}

void AppDialogTest::Snapshot(const std::string& name)
{
    const char* dir = std::getenv("TQ_SNAPSHOT_DIR");
    if (dir == nullptr || *dir == '\0')
        return;
    On([] {}); // what was drawn before has reached the server
    std::this_thread::sleep_for(200ms);
    // From the root window: the screen as the user sees it, windows of their own over the
    // owner included.
    const auto pixels = reader_->Pixels(reader_->screen()->root, origin, origin, kOwnerWidth, kOwnerHeight);
    if (pixels.size() != static_cast<std::size_t>(kOwnerWidth) * kOwnerHeight)
        return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kOwnerWidth, kOwnerHeight);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < kOwnerHeight; ++y)
        for (int x = 0; x < kOwnerWidth; ++x)
            reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = pixels[static_cast<std::size_t>(y) * kOwnerWidth + x];
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, (std::string(dir) + "/" + name + ".png").c_str());
    cairo_surface_destroy(s);
}

} // namespace tqtest
