// shortcut.cpp -- the shortcut writer: CLSID_ShellLink through IShellLinkA, saved through IPersistFile.

#include "shortcut.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "scoped_win.h"

HRESULT CreateShellLink(const char *target, const char *arguments, const char *linkFile, const char *workDir)
{
    ComPtr<IShellLinkA> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  link.out_void());
    if (FAILED(hr))
        return hr;

    link->SetPath(target);
    link->SetArguments(arguments);
    link->SetWorkingDirectory(workDir);

    ComPtr<IPersistFile> file;
    hr = link->QueryInterface(IID_IPersistFile, file.out_void());
    if (FAILED(hr))
        return hr;

    // The whole path with its terminator, in a buffer of exactly the size the conversion asks for.
    int wide = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, linkFile, -1, nullptr, 0);
    if (wide <= 0)
        return HRESULT_FROM_WIN32(GetLastError());
    ScopedBuffer<WCHAR> path((size_t)wide);
    if (!path.get())
        return E_OUTOFMEMORY;
    if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, linkFile, -1, path.get(), wide) <= 0)
        return HRESULT_FROM_WIN32(GetLastError());

    return file->Save(path.get(), TRUE);
}
