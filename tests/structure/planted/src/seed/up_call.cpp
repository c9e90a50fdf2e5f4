// up_call.cpp -- an object of seed/ that calls up into run/, which the layer
// check must refuse. Compiled, never linked into anything.
void register_run_end();

void planted_up_call() { register_run_end(); }
