# Writes MODULE: the service script SERVICE as an ES module, which exports createService.
file(READ ${SERVICE} service)
file(WRITE ${MODULE} "${service}\nexport {createService};\n")
