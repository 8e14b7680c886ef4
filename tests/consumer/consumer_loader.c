/* A host that loads the bridge by name at run time, as installer front ends
 * do, and holds the exports in the header's function-pointer types. */
#include <stdio.h>

#include "consumer_loader.h"
#include "consumer_workflow.h"

int main(int argc, char** argv) {
  void* library;
  ConsumerExports exports;
  if (argc != 3) {
    fprintf(stderr, "usage: consumer_loader LIBRARY INSTALL_DIR\n");
    return 2;
  }
  library = openLibrary(argv[1]);
  if (library == NULL) return 1;
  exports.startWorkflow = (VeskinStartWorkflowFn)exportOf(library, "tolv_startWorkflow");
  exports.userAction = (VeskinUserActionFn)exportOf(library, "tolv_UserAction");
  exports.getInformation = (VeskinGetInformationFn)exportOf(library, "tolv_GetInformation");
  exports.endWorkflow = (VeskinEndWorkflowFn)exportOf(library, "tolv_endWorkflow");
  if (!exports.startWorkflow || !exports.userAction || !exports.getInformation || !exports.endWorkflow) {
    fprintf(stderr, "consumer_loader: %s lacks one of the five exports\n", argv[1]);
    return 1;
  }
  printf("consumer_loader (loads %s by name):\n", argv[1]);
  return runWorkflow(&exports, argv[2]);
}
