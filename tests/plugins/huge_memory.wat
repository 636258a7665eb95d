;; Declares a memory of 8193 pages: one page above 512 MiB at the start.
(module
  (memory (export "memory") 8193)
  (func (export "_start")))
