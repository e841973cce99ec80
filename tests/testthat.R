library(testthat)
library(Corvalane)

test_check("Corvalane")
