// The PackageKit client against a real PackageKit daemon on a private bus: lookups, an install
// that PackageKit authorizes through polkit, and installs that fail (or would take packages from
// an untrusted source) must say so.

#include "Platform/PackageKit.hpp"
#include "Support/PrivatePackageKit.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace korvessa;

namespace {

const PackageKit::Package* find(const std::vector<PackageKit::Package>& packages, const std::string& name) {
    const auto it = std::find_if(packages.begin(), packages.end(), [&](const auto& p) { return p.name == name; });
    return it == packages.end() ? nullptr : &*it;
}

TEST(PackageKit, ResolvesThroughTheDaemon) {
    if (!test::PrivatePackageKit::available()) GTEST_SKIP() << "packagekitd, polkitd or dbus-daemon is not installed";
    test::PrivatePackageKit daemon;
    ASSERT_TRUE(daemon.start("dummy"));
    const PackageKit packages(daemon.address());

    // The dummy backend has glib2 installed and vips-doc available, and no such package.
    const auto found = packages.resolve({"glib2", "vips-doc", "no-such-package"});
    ASSERT_TRUE(found) << found.error().detail;
    ASSERT_TRUE(find(*found, "glib2"));
    EXPECT_TRUE(find(*found, "glib2")->installed);
    const auto* available = find(*found, "vips-doc");
    ASSERT_TRUE(available);
    EXPECT_FALSE(available->installed);
    EXPECT_EQ(available->id.rfind("vips-doc;", 0), 0u) << available->id;
    EXPECT_FALSE(find(*found, "no-such-package"));

}

TEST(PackageKit, InstallsWhatTheDaemonAuthorizes) {
    if (!test::PrivatePackageKit::available()) GTEST_SKIP() << "packagekitd, polkitd or dbus-daemon is not installed";
    // This backend lets every job succeed once polkit has authorized it.
    test::PrivatePackageKit daemon;
    ASSERT_TRUE(daemon.start("test_succeed"));
    const auto installed = PackageKit(daemon.address()).install({"vips-doc;7.12.4-2.fc8;noarch;linva"});
    EXPECT_TRUE(installed) << installed.error().detail;
}

TEST(PackageKit, FailuresAreReportedAsFailures) {
    if (!test::PrivatePackageKit::available()) GTEST_SKIP() << "packagekitd, polkitd or dbus-daemon is not installed";
    struct Case {
        const char* what;
        const char* backend;
        bool polkit;
    } cases[] = {{"nobody can authorize it", "test_succeed", false},
                 {"the package is not from a trusted source", "dummy", true}};
    for (const auto& c : cases) {
        test::PrivatePackageKit daemon;
        ASSERT_TRUE(daemon.start(c.backend, c.polkit)) << c.what;
        const auto installed = PackageKit(daemon.address()).install({"vips-doc;7.12.4-2.fc8;noarch;linva"});
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error().code, "packagekit.failed") << c.what;
    }

    // No bus to reach PackageKit on.
    EXPECT_EQ(PackageKit("unix:path=/nonexistent/bus").resolve({"glib2"}).error().code, "packagekit.unreachable");
}

} // namespace
