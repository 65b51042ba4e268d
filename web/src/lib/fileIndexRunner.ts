// The settings start the background reading of file texts again after an index reset; the files
// page owns that driver and hands it in here, so the settings need not load the files code.
let runner: () => void = () => {}

export function setFileIndexRunner(run: () => void): void {
  runner = run
}

export function restartFileIndex(): void {
  runner()
}
