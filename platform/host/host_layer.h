// Host code is reached only from platform/host/, the programs' mains, the
// transfer program and the host tests; the build defines KX_HOST_LAYER for
// exactly those, so anything else that includes a host header fails here.
#pragma once

#ifndef KX_HOST_LAYER
#error "host code is reached only through the platform interfaces"
#endif
