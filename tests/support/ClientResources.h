#pragma once

// The client's look as the panels and dialogs find it after start-up: the built resources
// folder's locales and themes registered, English current, and the theme's picture folder
// pointed at the built pictures (the shipped themes name the user's own folder). Tests of
// panels draw with the real theme values, texts and icons this way.
//
// Header-only: includers link the toolkit and tq_resource_files. Call it on the test's thread
// before the test's windows open (themes and locales are start-up state).

#include "tests/support/ResourceFiles.h"
#include "toolkit/error.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"

#include <gtest/gtest.h>

#include <string>

namespace tqtest
{

inline ::testing::AssertionResult UseClientResources(const std::string& theme = "dark")
{
    const std::string dir = ResourcesDir();
    lyr::set_app_locales({
        {lyr::locale_type::eng, "English", dir + "/en_locale.json", 0},
        {lyr::locale_type::rus, "Русский", dir + "/ru_locale.json", 0},
        {lyr::locale_type::kaz, "Қазақ", dir + "/kk_locale.json", 0},
    });
    lyr::set_default_locale(lyr::locale_type::eng);
    lyr::set_current_app_locale(lyr::locale_type::eng);
    lyr::error error;
    if (!lyr::set_locale_from_type(lyr::locale_type::eng, error))
        return ::testing::AssertionFailure() << "English locale: " << error.str();
    lyr::set_app_themes({{"dark", dir + "/dark.json", 0}, {"light", dir + "/light.json", 0}});
    lyr::set_current_app_theme(theme);
    if (!lyr::set_default_theme_from_name(theme, error))
        return ::testing::AssertionFailure() << theme << " theme: " << error.str();
    lyr::get_default_theme()->set_string("image", "path", dir + "/images/" + theme);
    return ::testing::AssertionSuccess();
}

} // namespace tqtest
