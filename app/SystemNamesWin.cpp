// The names the system gives, on Windows: the system's names are UTF-16, the program holds them as UTF-8
// (the platform layer's wide calls take them so), which holds every letter of every name.
#include "app/SystemNames.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

QString DecodeName(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string EncodeName(const QString& name) {
    return name.toUtf8().toStdString();
}

bool IsRegularFile(const QString& name) {
    const QFileInfo file(name);
    return !name.isEmpty() && file.exists() && file.isFile();
}

std::vector<std::string> ProgramArguments(int, char**) {
    // Qt reads them from the wide command line; the narrow argv holds the system's code page.
    QStringList given = QCoreApplication::arguments();
    std::vector<std::string> arguments;
    for (qsizetype i = 1; i < given.size(); ++i) {
        arguments.push_back(EncodeName(given[i]));
    }
    return arguments;
}
