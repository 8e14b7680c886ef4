#include "bridge/result_words.h"

namespace results {

std::string resultWords(int32_t result, const std::string& stateFolder) {
  switch (result) {
    case 0:
      return "the operation succeeded";
    case 1:
      return "the bridge rejected the call: the worker library is not in place or could not be bound, or the request "
             "lacked a name";
    case 2:
      return "the operation was cancelled; nothing of it stays";
    case 3:
      return "the request was refused: the product description or the request is not usable, or the payload holds "
             "something other than files and folders (the error names it)";
    case 4:
      return "the product is not installed";
    case 5:
      return "another operation of this workflow is still running";
    case 6:
      return "a file or folder could not be copied or removed";
    case 7:
      return "the product's program could not be started: it has no launch command or the start failed";
    case 8:
      return "there was nothing to do: no operation runs that could be cancelled, and no failed one to retry";
    case 9:
      return "the worker does not support this operation";
    case 10:
      return "the worker cannot keep its records: its state folder " + (stateFolder.empty() ? "" : stateFolder + " ") +
             "is missing or not writable";
    case 11:
      return "another installation is in progress: the operation waited for it and changed nothing (the error names "
             "the product and process that hold it); try again when it has ended";
    case 12:
      return "the install folder is not safe to install into: another user owns it or others may write to it "
             "(the error names it); nothing was changed";
    case 13:
      return "a newer version of the product is installed: a lower version replaces it only with --allow-downgrade "
             "(the error names both versions); nothing was changed";
    case 131:
      return "programs of the product are running: close them and try again";
    default:
      return "the worker ended with result " + std::to_string(result) + ", which it does not document";
  }
}

std::string verdictOf(int32_t result, bool answeredAtOnce) {
  if (result == 0) return "succeeded";
  if (result == 2) return "cancelled";
  return answeredAtOnce ? "refused" : "failed";
}

}  // namespace results
