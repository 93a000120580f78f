// The page's sound output: plays the stereo chunks the demo posts, in order,
// and silence when none is waiting; tells the page after every render
// quantum how much of what it posted has been played (the show's clock),
// how often it ran dry, and how much it dropped unplayed when told to.
class KvdemoOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];
    this.offset = 0;
    this.played = 0;
    this.underruns = 0;
    this.dropped = 0;
    this.stopped = false;
    // The chunks come on this node's port, or on a port of their own that it
    // hands over (from the machine's worker); the reports go back the same way.
    this.link = this.port;
    const take = (e) => {
      if (e.data === 'stop') {
        this.stopped = true;
      } else if (e.data === 'drop') {  // a jump: what is queued belongs to the run before it
        for (const chunk of this.chunks) this.dropped += chunk.length >> 1;
        this.dropped -= this.offset;
        this.chunks = [];
        this.offset = 0;
      } else {
        this.chunks.push(e.data);
      }
    };
    this.port.onmessage = (e) => {
      if (e.data && e.data.port) {
        this.link = e.data.port;
        this.link.onmessage = take;
      } else {
        take(e);
      }
    };
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] || left;
    let i = 0;
    while (i < left.length && this.chunks.length) {
      const chunk = this.chunks[0];
      const frames = chunk.length >> 1;
      while (i < left.length && this.offset < frames) {
        left[i] = chunk[2 * this.offset];
        right[i] = chunk[2 * this.offset + 1];
        ++i;
        ++this.offset;
      }
      if (this.offset >= frames) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
    this.played += i;
    // Silence in the middle of the sound: the page fell behind.
    if (i < left.length && this.played > 0) ++this.underruns;
    for (; i < left.length; ++i) left[i] = right[i] = 0;
    this.link.postMessage([this.played, this.underruns, this.dropped]);
    return !this.stopped;
  }
}
registerProcessor('kvdemo-output', KvdemoOutput);
