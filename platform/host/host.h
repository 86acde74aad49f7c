// The host implementations of the platform seam, for the programs' mains.
#pragma once

#include "platform/host/child.h"
#include "platform/host/clock.h"
#include "platform/host/file_system.h"
#include "platform/host/fossil.h"
#include "platform/host/keyboard.h"
#include "platform/host/screen.h"
