// The device manifest check: what the reader takes and refuses, and registration and
// declaration with BINDER_HOST_VINTF_MANIFEST set.

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_stability.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "stderr_capture.h"
#include "test_binders.h"
#include "vintf_manifest.h"

using namespace testing_binders;

namespace {

// One row of the table below. A null error marks text that must be read, and then declared is
// compared as a whole set. With an error set, declared is left {} and is not looked at.
struct ParseCase {
    const char* name;
    const char* text;
    std::set<std::string> declared;  // when it is read
    const char* error;               // when it is refused: the start of the reason
};

// googletest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of ParseCase. Without it a failure would show the raw bytes of the struct
// instead of the case name.
void PrintTo(const ParseCase& parseCase, std::ostream* out) {
    *out << parseCase.name;
}

class ManifestReader : public testing::TestWithParam<ParseCase> {};

TEST_P(ManifestReader, DeclaresItsAidlInstancesOrRefusesWithTheLine) {
    const ParseCase& c = GetParam();
    // Seeded with an entry that no case declares, so that both outcomes show. After a successful
    // read the set must equal c.declared, which fails if the reader adds to the set instead of
    // replacing it; after a refusal the entry must still be there alone.
    std::set<std::string> declared = {"left over"};
    std::string error;
    const bool read = binder_host::parseVintfManifest(c.text, &declared, &error);
    if (c.error == nullptr) {
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(declared, c.declared);
    } else {
        EXPECT_FALSE(read);
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // table can then give just the line and the first words of a reason.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(declared, std::set<std::string>{"left over"});  // never half-read
    }
}

// The expected names are built as package, dot, fqname: this plus ".IFingerprint/default" is what
// <name> and <fqname> of the first case must join to.
const char kPackage[] = "vendor.velka.hardware.biometrics.fingerprint";

INSTANTIATE_TEST_SUITE_P(
        Cases, ManifestReader,
        testing::Values(ParseCase{"FqnameAndInterfaceForms",
                                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                  "<!-- the demo -->\n"
                                  "<manifest version=\"1.0\" type=\"device\">\n"
                                  "  <hal format=\"aidl\">\n"
                                  "    <name>vendor.velka.hardware.biometrics.fingerprint</name>\n"
                                  "    <version>1</version>\n"
                                  "    <fqname>IFingerprint/default</fqname>\n"
                                  "    <fqname> IFingerprint/second </fqname>\n"
                                  "  </hal>\n"
                                  "  <hal format='aidl'><name>a.b</name>\n"
                                  "    <interface><name>IThing</name><instance>x</instance>"
                                  "<instance>y&amp;z</instance></interface>\n"
                                  "  </hal>\n"
                                  "  <hal format=\"hidl\"><name>old.hal</name><transport>hwbinder"
                                  "</transport><fqname>@1.0::IOld/default</fqname></hal>\n"
                                  "  <hal><name>default.is.hidl</name></hal>\n"
                                  "  <sepolicy><version>30.0</version></sepolicy>\n"
                                  "</manifest>\n",
                                  {std::string(kPackage) + ".IFingerprint/default",
                                   std::string(kPackage) + ".IFingerprint/second", "a.b.IThing/x",
                                   "a.b.IThing/y&z"},
                                  nullptr},
                        ParseCase{"EmptyManifest", "<manifest/>", {}, nullptr},
                        ParseCase{"NoRoot", "<!-- nothing -->\n", {}, "line 2: no root element"},
                        ParseCase{"OtherRoot",
                                  "\n<compatibility-matrix/>",
                                  {},
                                  "line 2: the root element is not <manifest>"},
                        ParseCase{"UnclosedElement",
                                  "<manifest>\n<hal format=\"aidl\">\n",
                                  {},
                                  "line 3: an element that does not end"},
                        ParseCase{"WrongEndTag",
                                  "<manifest>\n\n</hal>",
                                  {},
                                  "line 3: an end tag that closes another element"},
                        ParseCase{"TwoRoots",
                                  "<manifest/>\n<manifest/>",
                                  {},
                                  "line 2: content after the root element"},
                        ParseCase{"UnquotedAttribute",
                                  "<manifest>\n<hal format=aidl/></manifest>",
                                  {},
                                  "line 2: an attribute value without quotes"},
                        ParseCase{"UnknownEntity",
                                  "<manifest>\n\n&nbsp;</manifest>",
                                  {},
                                  "line 3: an entity other than"},
                        ParseCase{"Doctype",
                                  "<!DOCTYPE manifest>\n<manifest/>",
                                  {},
                                  "line 1: a DTD or CDATA section"},
                        ParseCase{"UnterminatedComment",
                                  "<manifest>\n<!-- open\n</manifest>",
                                  {},
                                  "line 2: a comment that does not end"},
                        ParseCase{"AidlHalWithoutName",
                                  "<manifest>\n  <hal format=\"aidl\"><fqname>I/x</fqname></hal>\n"
                                  "</manifest>",
                                  {},
                                  "line 2: <hal> needs exactly one <name>"},
                        ParseCase{"FqnameWithoutInstance",
                                  "<manifest><hal format=\"aidl\"><name>a.b</name>\n"
                                  "<fqname>IThing</fqname></hal></manifest>",
                                  {},
                                  "line 2: an AIDL <fqname> that is not IName/instance"},
                        ParseCase{"VersionNotANumber",
                                  "<manifest><hal format=\"aidl\"><name>a.b</name>\n"
                                  "<version>1.0</version></hal></manifest>",
                                  {},
                                  "line 2: an AIDL <version> that is not a number"},
                        ParseCase{"InterfaceWithoutInstance",
                                  "<manifest><hal format=\"aidl\"><name>a.b</name>\n"
                                  "<interface><name>IThing</name></interface></hal></manifest>",
                                  {},
                                  "line 2: an <interface> without <instance>"}),
        [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// A registry and a manifest of the test's own, the check on.
class ManifestCheck : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the name it picks over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/binder-manifest-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        work = dir;
        ASSERT_EQ(mkdir((work + "/registry").c_str(), 0700), 0);
        // The last argument replaces a value inherited from the environment, so registrations go
        // to this test's empty directory.
        setenv("BINDER_HOST_REGISTRY", (work + "/registry").c_str(), 1);
        manifest = work + "/manifest.xml";
        // Two instances of one interface: the tests register "declared" and leave "unused" alone,
        // which separates being in the manifest from being registered.
        writeManifest(
                "<manifest version=\"1.0\" type=\"device\">\n"
                "  <hal format=\"aidl\">\n"
                "    <name>test.platform</name>\n"
                "    <fqname>IEcho/declared</fqname>\n"
                "    <fqname>IEcho/unused</fqname>\n"
                "  </hal>\n"
                "</manifest>\n");
        setenv("BINDER_HOST_VINTF_MANIFEST", manifest.c_str(), 1);
    }
    // The order matters: rmdir removes only empty directories, so the entries go before the
    // registry, and the registry and the manifest before the work directory. A test may already
    // have unset the variable, which unsetenv accepts.
    void TearDown() override {
        unsetenv("BINDER_HOST_VINTF_MANIFEST");
        if (DIR* listing = opendir((work + "/registry").c_str())) {
            while (dirent* file = readdir(listing)) {
                // readdir also returns "." and "..", which must not be unlinked.
                if (file->d_name[0] != '.') {
                    unlink((work + "/registry/" + file->d_name).c_str());
                }
            }
            closedir(listing);
        }
        rmdir((work + "/registry").c_str());
        unlink(manifest.c_str());
        rmdir(work.c_str());
    }
    // Opening the stream truncates the file, so a second call replaces the manifest. The temporary
    // is destroyed at the end of the statement, which flushes and closes the file before a later
    // call can read it.
    void writeManifest(const std::string& text) { std::ofstream(manifest) << text; }

    // A binder marked with VINTF stability before anything else sees it, since the mark is what
    // makes the manifest apply. The tests give the reference back with AIBinder_decStrong.
    AIBinder* vintfBinder() {
        AIBinder* binder = newBinder(&state);
        AIBinder_markVintfStability(binder);
        return binder;
    }

    std::string work;
    std::string manifest;
    // Shared by every binder from vintfBinder(). As a member it outlives the test body, where
    // those binders are released.
    State state;
};

// The steps build on each other: the names registered or refused while the manifest is set are
// asked for again once the variable is gone.
TEST_F(ManifestCheck, VintfBinderRegistersOnlyUnderADeclaredInstance) {
    AIBinder* undeclared = vintfBinder();
    // Stands before the refused call, so that what the call prints can be read back.
    StderrCapture capture;
    EXPECT_EQ(AServiceManager_addService(undeclared, "test.platform.IEcho/other"),
              EX_ILLEGAL_ARGUMENT);
    // The message must offer the missing entry ready to paste. The name is split at the last dot
    // before the slash: "test.platform.IEcho/other" gives the name test.platform and the fqname
    // IEcho/other.
    const std::string said = capture.text();
    EXPECT_NE(said.find("<hal format=\"aidl\"><name>test.platform</name><fqname>IEcho/other"
                        "</fqname></hal>"),
              std::string::npos)
            << said;
    EXPECT_NE(said.find(manifest), std::string::npos) << said;
    // A refusal must leave nothing behind in the registry.
    EXPECT_EQ(AServiceManager_checkService("test.platform.IEcho/other"), nullptr);

    AIBinder* declared = vintfBinder();
    EXPECT_EQ(AServiceManager_addService(declared, "test.platform.IEcho/declared"), EX_NONE);
    // A binder without VINTF stability is not the manifest's business.
    State plainState;
    AIBinder* plain = newBinder(&plainState);
    EXPECT_EQ(AServiceManager_addService(plain, "test.platform.IEcho/local"), EX_NONE);

    // Declared means in the manifest, registered or not.
    EXPECT_TRUE(AServiceManager_isDeclared("test.platform.IEcho/declared"));
    EXPECT_TRUE(AServiceManager_isDeclared("test.platform.IEcho/unused"));
    // This name was registered just above, yet the answer is false: with a manifest set,
    // registration does not count.
    EXPECT_FALSE(AServiceManager_isDeclared("test.platform.IEcho/local"));
    EXPECT_FALSE(AServiceManager_isDeclared(nullptr));

    // Without the variable, declared is registered and alive again.
    unsetenv("BINDER_HOST_VINTF_MANIFEST");
    // The two names now swap their answers: "local" is registered but not in the manifest,
    // "unused" the reverse.
    EXPECT_TRUE(AServiceManager_isDeclared("test.platform.IEcho/local"));
    EXPECT_FALSE(AServiceManager_isDeclared("test.platform.IEcho/unused"));
    AIBinder* unchecked = vintfBinder();
    // The same name and kind of binder that was refused at the start.
    EXPECT_EQ(AServiceManager_addService(unchecked, "test.platform.IEcho/other"), EX_NONE);
    // The undeclared binder is released too, as a refused registration leaves the test holding its
    // reference.
    for (AIBinder* binder : {undeclared, declared, plain, unchecked}) AIBinder_decStrong(binder);
}

// An unusable manifest must refuse a VINTF binder, not switch the check off. Both causes are
// tried, a file that does not parse and one that is not there, each with its own message.
TEST_F(ManifestCheck, ManifestThatCannotBeReadDeclaresNothing) {
    writeManifest(
            "<manifest>\n  <hal format=\"aidl\">\n    <name>test.platform</name>\n"
            "    <fqname>IEcho/declared</fqname>\n");
    AIBinder* binder = vintfBinder();
    StderrCapture capture;
    EXPECT_EQ(AServiceManager_addService(binder, "test.platform.IEcho/declared"),
              EX_ILLEGAL_ARGUMENT);
    EXPECT_FALSE(AServiceManager_isDeclared("test.platform.IEcho/declared"));
    const std::string said = capture.text();
    // The manifest's path, then the reader's own reason with its line number.
    EXPECT_NE(said.find(manifest + " is refused: line 5: an element that does not end"),
              std::string::npos)
            << said;

    setenv("BINDER_HOST_VINTF_MANIFEST", (work + "/missing.xml").c_str(), 1);
    // The first capture is still in scope, so this one is stacked on it and destroyed before it.
    // The first one's text was already copied into said.
    StderrCapture missing;
    EXPECT_EQ(AServiceManager_addService(binder, "test.platform.IEcho/declared"),
              EX_ILLEGAL_ARGUMENT);
    EXPECT_NE(missing.text().find("missing.xml cannot be opened"), std::string::npos);
    AIBinder_decStrong(binder);
}

}  // namespace
