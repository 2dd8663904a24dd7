// The left-out rule, kept in core so that the transfer server applies it as well.
#pragma once

#include "core/LeftOut.hpp"
