/* A host that links the bridge library (Veskin::veskin, or -lveskin from
 * pkg-config) and calls its exports directly. */
#include <stdio.h>

#include "consumer_workflow.h"

int main(int argc, char** argv) {
  ConsumerExports exports = {tolv_startWorkflow, tolv_UserAction, tolv_GetInformation, tolv_endWorkflow};
  if (argc != 2) {
    fprintf(stderr, "usage: consumer_host INSTALL_DIR\n");
    return 2;
  }
  printf("consumer_host (links the bridge):\n");
  return runWorkflow(&exports, argv[1]);
}
