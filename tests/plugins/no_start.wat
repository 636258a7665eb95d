;; A module without the entry point "_start".
(module
  (memory (export "memory") 1)
  (func (export "main")))
