// The machine's serial ports the way its system lists them and announces changes to them.
#pragma once

#include "app/PortList.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class TPortWatch;

// The ports the system has registered (not the user's virtual ports), with what it knows of each.
std::vector<TPortEntry> RegisteredPorts();

// Watches `watch` from the event loop and calls `onNews` whenever news of the ports waits; null when the
// watch gives nothing to watch. The watch must outlive the returned watcher.
std::unique_ptr<QObject> WatchPortNews(TPortWatch& watch, std::function<void()> onNews);
