# The two calls the benchmarks compare: a small one and one that carries bytes.
@0xc8d1f1a3b2e4a701;

interface Bench {
  small @0 () -> (value :Int32);
  bytes @1 (command :Int32, data :Data) -> (value :Int32);
}
