// libspng's context, freed with the object that holds it.
#pragma once

#include <spng.h>

#include <memory>

struct SpngContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngContextFree>;
