#include "file_queries.h"

#include <QFileInfo>

bool FileExists(const QString& APath)
{
    if (APath.isEmpty())
        return false;
    const QFileInfo info(APath);
    return info.exists() && !info.isDir();
}

bool DirectoryExists(const QString& APath)
{
    if (APath.isEmpty())
        return false;
    return QFileInfo(APath).isDir();
}
