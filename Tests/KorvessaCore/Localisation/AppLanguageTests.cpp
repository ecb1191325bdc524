#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

using namespace korvessa;

TEST(AppLanguage, CodesAndOrderAreFixed) {
    const char* codes[] = {"en", "tr", "de", "fr", "es", "ar"};
    int i = 0;
    for (AppLanguage language : AppLanguage::allCases()) {
        EXPECT_EQ(language.index(), i);
        EXPECT_EQ(language.rawValue(), codes[i]);
        EXPECT_EQ(AppLanguage::fromRawValue(codes[i]), language);
        ++i;
    }
    for (const char* bad : {"EN", "xx", "", "en ", "english"}) EXPECT_FALSE(AppLanguage::fromRawValue(bad)) << bad;
    EXPECT_TRUE(AppLanguage(AppLanguage::ar).isRightToLeft());
    EXPECT_FALSE(AppLanguage(AppLanguage::tr).isRightToLeft());
}

TEST(AppLanguage, StoredValueDecidesAndOnlyARealChangeIsAnnounced) {
    auto& defaults = UserDefaults::standard();
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver("korvessa.language", nullptr, nullptr,
                                                                 [&](const Notification&) { ++posts; });
    defaults.remove("korvessa.language");
    EXPECT_EQ(AppLanguage::current(), AppLanguage::en);
    for (const char* junk : {"xx", ""}) {
        defaults.set("korvessa.language", junk);
        EXPECT_EQ(AppLanguage::current(), AppLanguage::en) << junk;
    }
    defaults.set("korvessa.language", "tr");
    posts = 0;
    AppLanguage::setCurrent(AppLanguage::tr);
    EXPECT_EQ(posts, 0);
    AppLanguage::setCurrent(AppLanguage::de);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(defaults.string("korvessa.language"), "de");
    EXPECT_EQ(AppLanguage::current(), AppLanguage::de);
}
