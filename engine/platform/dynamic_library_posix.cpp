#include "platform/dynamic_library.h"

#include <QFile>

#include <dlfcn.h>

namespace platform {

ModuleHandle OpenLibrary(const QString& APath)
{
    // RTLD_NOW: a library with unresolved symbols fails here, with a message,
    // rather than later in the middle of a call. RTLD_LOCAL: its symbols do not
    // leak into libraries loaded after it.
    return dlopen(QFile::encodeName(APath).constData(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(ModuleHandle AHandle, const char* AName)
{
    return dlsym(AHandle, AName);
}

void CloseLibrary(ModuleHandle AHandle)
{
    dlclose(AHandle);
}

QString LastLoaderErrorText()
{
    const char* text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QString();
}

} // namespace platform
