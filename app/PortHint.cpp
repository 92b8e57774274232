// The red port box's hint: error kinds mapped to words.
#include "app/PortHint.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace PortHint {

namespace {

// Each holder becomes "command (process pid)", and the holders are joined by ", ". A holder with
// an empty command is called "a program". For example, {"minicom", 4711} and {"", 12} give
// "minicom (process 4711), a program (process 12)".
QString HolderList(const std::vector<PortUser>& holders) {
    QStringList names;
    for (const PortUser& holder : holders) {
        const QString command =
            holder.Command.empty() ? QStringLiteral("a program") : QString::fromLocal8Bit(holder.Command);
        names.append(QStringLiteral("%1 (process %2)").arg(command).arg(holder.Pid));
    }
    return names.join(QStringLiteral(", "));
}

} // namespace

// The hint is chosen by the error kind, and every text names the port first. An error kind not
// listed here gets the general text with the error's number, and with the note that the program
// keeps trying.
QString Text(const Failure& failure) {
    const QString& port = failure.Port;
    switch (failure.Error) {
    case ERROR_ACCESS_DENIED:
        // Group is filled by Describe only for a device that its group may both read and write.
        // Without a group, the only advice left is the administrator.
        if (failure.Group.isEmpty()) {
            return QStringLiteral(
                       "You may not open %1.\nAsk the administrator of this computer for access to it.")
                .arg(port);
        }
        // The two-argument arg fills every %2 with the group, so the usermod line names the same
        // group as the sentence above it.
        return QStringLiteral("You may not open %1: it is open only to the group \"%2\".\n"
                              "Join the group with: sudo usermod -aG %2 $USER\n"
                              "then log out and log in again.")
            .arg(port, failure.Group);
    case ERROR_SHARING_VIOLATION:
        if (failure.Holders.empty()) {
            return QStringLiteral("%1 is in use by another program.\n"
                                  "Close that program; the port opens by itself as soon as it is free.")
                .arg(port);
        }
        return QStringLiteral("%1 is in use by another program: %2.\n"
                              "Close that program; the port opens by itself as soon as it is free.")
            .arg(port, HolderList(failure.Holders));
    // A device that was never found and one that was removed get the same hint, since either way
    // the port comes back only when the device does.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_REMOVED:
        return QStringLiteral("%1 is gone: the adapter is unplugged, or the virtual port has ended.\n"
                              "Plug the adapter in again; the port opens by itself when it is back.")
            .arg(port);
    case ERROR_NOT_SUPPORTED:
        return QStringLiteral("%1 is not a serial port.\nChoose another port.").arg(port);
    default:
        return QStringLiteral("%1 cannot be opened or set up (error %2).\n"
                              "Check the adapter and its cable; the program keeps trying.")
            .arg(port)
            .arg(failure.Error);
    }
}

// Describe gathers only what Text needs for the error kind: the owning group for a denied access,
// and the programs holding the port for a sharing violation. Any other error carries just its code
// and the port.
Failure Describe(DWORD error, const QString& port) {
    Failure failure;
    failure.Error = error;
    failure.Port = port;
    if (error == ERROR_ACCESS_DENIED) {
        // The device itself, not a link that leads to it.
        // Joining the group helps only where the group may read and write the device.
        const QFileInfo device(QFileInfo(port).canonicalFilePath());
        if (device.exists() && device.permission(QFile::ReadGroup | QFile::WriteGroup)) {
            failure.Group = device.group();
        }
    } else if (error == ERROR_SHARING_VIOLATION) {
        // The port name goes to FindPortUsers in the file system's own encoding.
        failure.Holders = FindPortUsers(QFile::encodeName(port).toStdString());
    }
    return failure;
}

} // namespace PortHint
