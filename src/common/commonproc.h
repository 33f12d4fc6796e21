#pragma once
// The shared procedures of both programs in one include.

#include "common/base64.h"
#include "common/dialup.h"
#include "common/fileprocs.h"
#include "common/koi8r.h"
#include "common/password.h"
#include "common/runandwait.h"
