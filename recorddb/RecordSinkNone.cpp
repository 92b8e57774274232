// The plant's record in a build without libpq (the Windows build): every address is refused, saying so.
#include "recorddb/RecordSink.h"

namespace RecordDb {

bool Built() {
    return false;
}

AddressCheck CheckAddress(const std::string& address) {
    return AddressCheck{false, kNotBuilt, address};
}

std::unique_ptr<RecordSink> RecordSink::Start(const std::string&, const std::string&, std::string& error) {
    error = kNotBuilt;
    return nullptr;
}

} // namespace RecordDb
