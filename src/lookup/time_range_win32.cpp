// The local time zone on Windows: the C runtime takes it from TZ in its own
// form or from the system's setting, and reads no file for it.
#include "time_range.h"

int local_zone_error(const char ** /*zone*/)
{
    return 0;
}
