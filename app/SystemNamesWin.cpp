// The names the system gives, on Windows: the program's names are in the system's code page, as the
// calls it makes with them take them, and convert as Qt's own file names do.
#include "app/SystemNames.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

QString DecodeName(std::string_view bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string EncodeName(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

bool IsRegularFile(const QString& name) {
    const QFileInfo file(name);
    return !name.isEmpty() && file.exists() && file.isFile();
}
