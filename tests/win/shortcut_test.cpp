// Tests of the shortcut writer through the real shell link object: what it writes reads back, and a failure
// writes nothing.
#include <gtest/gtest.h>

#include <objbase.h>

#include "runs_fixture.h"
#include "shortcut.h"

using namespace fixture;

namespace {

TEST(CreateShellLink, WritesTargetArgumentsAndWorkingDirectory)
{
    Scratch s("links");
    std::string app = s.dir() + "My App\\";
    CreateDirectoryA(app.c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(app + "app.exe", "MZ"));
    ASSERT_TRUE(WriteFileBytes(app + "install.exe", "MZ"));
    // A shortcut path well over 128 characters.
    std::string longLink = s.dir() + std::string(150, 'L') + ".lnk";
    struct Case {
        std::string link, target, arguments, workDir;
    };
    const Case cases[] = {
        {s.dir() + "App.lnk", app + "app.exe", "", app},
        {s.dir() + "Uninstall.lnk", app + "install.exe", app, app},
        {longLink, app + "app.exe", "--flag \"quoted arg\"", app},
    };
    CoInitialize(nullptr);
    for (const Case &c : cases) {
        HRESULT hr = CreateShellLink(c.target.c_str(), c.arguments.c_str(), c.link.c_str(), c.workDir.c_str());
        EXPECT_EQ(S_OK, hr) << c.link;
        Link back;
        ASSERT_TRUE(ReadLink(c.link, &back)) << c.link;
        EXPECT_EQ(c.target, back.target);
        EXPECT_EQ(c.arguments, back.arguments);
        EXPECT_EQ(c.workDir, back.workDir);
    }
    CoUninitialize();
}

DWORD WINAPI WithoutCom(void *arg)
{
    const std::string *link = static_cast<const std::string *>(arg);
    return (DWORD)CreateShellLink("C:\\x.exe", "", link->c_str(), "C:\\");
}

TEST(CreateShellLink, FailureWritesNothing)
{
    Scratch s("linkfail");
    CoInitialize(nullptr);
    std::string inMissingFolder = s.dir() + "missing\\App.lnk";
    HRESULT hr = CreateShellLink("C:\\x.exe", "", inMissingFolder.c_str(), "C:\\");
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_FALSE(Exists(inMissingFolder));

    // On a thread without COM the link object cannot be created: its failure code comes back.
    std::string link = s.dir() + "NoCom.lnk";
    HANDLE t = CreateThread(nullptr, 0, WithoutCom, &link, 0, nullptr);
    ASSERT_NE(nullptr, t);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ((DWORD)CO_E_NOTINITIALIZED, code);
    EXPECT_FALSE(Exists(link));
    CoUninitialize();
}

}  // namespace
