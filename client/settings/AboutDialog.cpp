/*
 * Shows the about window through one window object that lives as long as the dialog, while its
 * controls are built anew at each Run. Run fills a Controls set, places it at fixed coordinates
 * and hands the window a close callback. Closing, by the close button or otherwise, comes back
 * through that callback to Closed, which moves the set aside so that Run can build the next one.
 * open_ is true only between a successful init and Closed, and it decides whether Run and the
 * destructor act.
 */
#include "client/settings/AboutDialog.h"

#include "client/common/DialogStyle.h"
#include "toolkit/graphic.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"
#include "toolkit/uri_tools.h"

#include <spdlog/spdlog.h>

#include <string>

namespace Client
{

namespace
{
constexpr int kWidth = 400;

// A link draws its text from its left edge and grows to the right to fit it, so a vendor
// address longer than the usual 135 pixels would lean right of the centred texts around it:
// the link's text is centred like them (the fixed place when the text cannot be measured).
lyr::rect LinkPlace(std::string_view caption, const std::shared_ptr<lyr::window>& owner)
{
    // Measured on the surface of the top-level window the about window will be drawn in.
    auto physical = owner;
    // Climbs until a physical window is found; if the chain ends first, the text is measured
    // without a surface.
    while (physical && !physical->is_physical_window())
        physical = physical->parent().lock();
    const int width =
        lyr::measure_text(caption, lyr::theme_font("button", "font"), physical ? &physical->get_graphic() : nullptr)
            .width();
    if (width <= 0)
        return {145, 500, 280, 525};
    // A caption 135 pixels wide gives left = (400 - 135) / 2 = 132 and right = 132 + 135 + 10 =
    // 277; the 10 extra pixels leave the text room on the side it grows to.
    const int left = (kWidth - width) / 2;
    return {left, 500, left + width + 10, 525};
}
} // namespace

std::shared_ptr<lyr::i_theme> MakeFontTheme(int size, lyr::decorations decorations)
{
    // The size is changed on a separate theme filled from the default one, so other controls using
    // the default keep their font.
    auto theme = lyr::make_custom_theme("");
    if (const auto base = lyr::get_default_theme())
        theme->load_theme(*base);
    lyr::font f = theme->get_font("text", "font");
    f.size = size;
    f.decorations = decorations;
    theme->set_font("text", "font", f);
    return theme;
}

AboutDialog::AboutDialog(std::weak_ptr<lyr::window> parent)
    : parent_(std::move(parent)), window_(std::make_shared<lyr::window>("window", nullptr))
{
}

AboutDialog::~AboutDialog()
{
    // Must come before destroy(): a close callback arriving from here on finds the token expired
    // and does not touch a dialog being torn down.
    alive_.reset();
    if (open_)
        window_->destroy();
}

void AboutDialog::Run()
{
    if (open_)
        return;
    auto large = MakeFontTheme(38, lyr::plain);
    auto medium = MakeFontTheme(24, lyr::plain);
    window_->set_transient_for(parent_.lock(), true);

    const auto centred = [](std::string_view content) {
        return std::make_shared<lyr::text>(content, lyr::hori_alignment::center, lyr::vert_alignment::center, "text",
                                           nullptr);
    };
    auto c = std::make_unique<Controls>();
    c->logo = std::make_shared<lyr::image>("logo.png", nullptr);
    c->name = centred(lyr::locale("about", "client"));
    c->name->update_theme(large);
    c->version = centred(kVersion);
    c->version->update_theme(medium);
    c->separator = centred(std::string(38, '_'));
    c->link = std::make_shared<lyr::button>("www." + lyr::locale("about", "vendor_url"), [this] { OpenVendorSite(); },
                                            lyr::button_view::anchor, "button", nullptr);
    c->notice = centred(lyr::locale("about", "copyright"));
    c->close = std::make_shared<lyr::button>(lyr::locale("button", "close"), [this] { window_->destroy(); },
                                             "green_button", nullptr);

    window_->add_control(c->logo, {30, 30, 370, 370});
    window_->add_control(c->name, {10, 330, 390, 370});
    window_->add_control(c->version, {10, 390, 390, 410});
    window_->add_control(c->separator, {10, 440, 390, 450});
    window_->add_control(c->link, LinkPlace(c->link->caption(), parent_.lock()));
    window_->add_control(c->notice, {10, 530, 390, 545});
    window_->add_control(c->close, {290, 560, 390, 590});
    window_->set_default_push_control(c->close);
    controls_ = std::move(c);

    // The callback holds only a weak reference, so it does not keep the token alive and can test
    // it before using `this`.
    const std::weak_ptr<int> alive = alive_;
    if (!window_->init(lyr::locale("about", "title"), {-1, -1, kWidth, 600}, kDialogStyle, [this, alive] {
            if (!alive.expired())
                Closed();
        }))
    {
        if (auto log = spdlog::get("Error"))
            log->critical("AboutDialog :: the window cannot open: {0}", window_->get_error().str());
        // open_ is still false here, so a later Run may try again with new controls.
        retired_ = std::move(controls_);
        return;
    }
    open_ = true;
}

void AboutDialog::OpenVendorSite()
{
    const std::string uri = "https://" + lyr::locale("about", "vendor_url");
    if (!lyr::open_uri(uri))
        if (auto log = spdlog::get("Error"))
            log->error("AboutDialog :: the desktop's URI opener could not start for {0}", uri);
}

void AboutDialog::Closed()
{
    open_ = false;
    retired_ = std::move(controls_);
}

} // namespace Client
