// The public interface of the brivel core: HTML to Markdown conversion in
// one call or as a stream, and the Markdown splitter. Nothing here knows
// JavaScript.
#pragma once

#include "convert/mod.h"
#include "splitter.h"
#include "options.h"
#include "results.h"
#include "tags.h"
