/** A task that begins at once after the ones waiting, without a timer's clamp: long work on the
 * page's thread awaits it between slices, so that input and painting come in between. */
export function nextTask(): Promise<void> {
  return new Promise((done) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      done()
    }
    channel.port2.postMessage(null)
  })
}
