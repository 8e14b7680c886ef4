#include <gtest/gtest.h>

#include <type_traits>

#include "veskin/veskin.h"
#include "veskin/worker.h"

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

// The worker's eleven functions: the declarations a worker compiles against
// are exactly the types the bridge binds them to by name.
static_assert(std::is_same<decltype(&draxelCreateSession), DraxelCreateSessionFn>::value, "draxelCreateSession");
static_assert(std::is_same<decltype(&draxelInstallProduct), DraxelInstallProductFn>::value, "draxelInstallProduct");
static_assert(std::is_same<decltype(&draxelDownloadProduct), DraxelDownloadProductFn>::value, "draxelDownloadProduct");
static_assert(std::is_same<decltype(&draxelUnInstallProduct), DraxelUnInstallProductFn>::value,
              "draxelUnInstallProduct");
static_assert(std::is_same<decltype(&draxelRepairProduct), DraxelRepairProductFn>::value, "draxelRepairProduct");
static_assert(std::is_same<decltype(&draxelControlProgress), DraxelControlProgressFn>::value, "draxelControlProgress");
static_assert(std::is_same<decltype(&draxelLaunchProduct), DraxelLaunchProductFn>::value, "draxelLaunchProduct");
static_assert(std::is_same<decltype(&draxelCheckForUpdate), DraxelCheckForUpdateFn>::value, "draxelCheckForUpdate");
static_assert(std::is_same<decltype(&draxelGetAvailableUpdateInfo), DraxelGetAvailableUpdateInfoFn>::value,
              "draxelGetAvailableUpdateInfo");
static_assert(std::is_same<decltype(&draxelAreUpdatesEnabled), DraxelAreUpdatesEnabledFn>::value,
              "draxelAreUpdatesEnabled");
static_assert(std::is_same<decltype(&draxelTerminateSession), DraxelTerminateSessionFn>::value,
              "draxelTerminateSession");
