// The default sensor library on Linux: the display's IIO accelerometer, else another IIO one, else an
// input device that reports acceleration (Accelerometers.hpp). A thread of the library's own reads the
// device; the entry point only hands out the latest pair.
#include "SensorLibrary.hpp"
#include "devices/Accelerometers.hpp"
#ifdef KESTRANE_SENSORS_FAKE
#include "devices/FakeEvents.hpp"
#endif

namespace {

using namespace kestrane::linuxsensor;

// Destroyed when the library is released (or at exit), which stops and joins the thread.
Reader g_reader(SystemPlaces());

}  // namespace

KESTRANE_SENSOR_EXPORT int32_t KESTRANE_SENSOR_CALL ShockproofGetAccelerometerData(void* record)
{
    uint16_t first = 0, second = 0;
    const bool good = g_reader.Get(first, second);
    kestrane::sensorlib::WriteReadings(record, first, second);
    return good ? 1 : 0;
}

#ifdef KESTRANE_SENSORS_FAKE
// Only in the test build (fixtures/fakeroot): look for devices in a fake folder instead of the
// machine's (FakePlaces). Has effect only before the first read.
KESTRANE_SENSOR_EXPORT void KestraneSensorSetFakeRoot(const char* root)
{
    g_reader.SetPlaces(FakePlaces(root));
}
#endif
