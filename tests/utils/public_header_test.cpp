#include <gtest/gtest.h>

#include <type_traits>

#include "veskin/veskin.h"

extern "C" int veskinPublicHeaderIsC(void);

TEST(PublicHeader, CompilesAsPlainC) { EXPECT_EQ(veskinPublicHeaderIsC(), 1); }

// A host that loads the library by name stores each export in its type
// without a cast of its own: the types are exactly those of the declarations.
static_assert(std::is_same<decltype(&tolv_startWorkflow), VeskinStartWorkflowFn>::value, "tolv_startWorkflow");
static_assert(std::is_same<decltype(&tolv_startWorkflowWithMode), VeskinStartWorkflowWithModeFn>::value,
              "tolv_startWorkflowWithMode");
static_assert(std::is_same<decltype(&tolv_UserAction), VeskinUserActionFn>::value, "tolv_UserAction");
static_assert(std::is_same<decltype(&tolv_GetInformation), VeskinGetInformationFn>::value, "tolv_GetInformation");
static_assert(std::is_same<decltype(&tolv_endWorkflow), VeskinEndWorkflowFn>::value, "tolv_endWorkflow");
