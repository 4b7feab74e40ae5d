#include "app/StorageGUID.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace Storage
{

std::string GUID()
{
    // The generator draws from the operating system's entropy source (getrandom), so the
    // identifiers cannot be predicted; one per thread avoids a lock.
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

} // namespace Storage
