/*
 * Builds a theme from the default one, when there is one, and overrides only the text's colour and
 * the size of its font.
 */
#include "client/settings/ErrorTextTheme.h"

#include "toolkit/theme_selector.h"

namespace Client
{

std::shared_ptr<lyr::i_theme> MakeErrorTextTheme()
{
    auto theme = lyr::make_custom_theme("");
    if (const auto base = lyr::get_default_theme())
        theme->load_theme(*base);
    theme->set_color("text", "color", 0xCD0F14);
    lyr::font f = lyr::theme_font("text", "font");
    f.size = 26;
    theme->set_font("text", "font", f);
    return theme;
}

} // namespace Client
