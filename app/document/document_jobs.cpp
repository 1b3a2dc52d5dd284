/*
 * Returns one process-wide job table, a static built on first use.
 */
#include "document/document_jobs.hpp"

DocumentJobs& documentJobs() {
  static DocumentJobs jobs;
  return jobs;
}
