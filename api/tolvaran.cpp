// The customer-relations API service: reads its configuration file and
// serves the API.

#include "api/service_main.h"

int main(int argc, char** argv) { return tolvaran::run_service(argc, argv); }
